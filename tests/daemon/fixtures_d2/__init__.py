"""Fixtures of the deliverable and model-hub tests."""

"""Which Node.js the build scripts choose (scripts/node-env.sh), with stand-in
`node` and `npm` programs on a PATH that holds nothing else of Node: the
system's Node only when it is new enough, otherwise the local copy in
KAVRI_NODE_PREFIX, installed with npm when it is not there yet.

The local copy is never really downloaded here: the stand-in `npm` records
its arguments and lays out a stand-in local Node, so the test sees exactly
what would be installed."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NODE_ENV = os.path.join(ROOT, "scripts", "node-env.sh")
LOCAL_VERSION = "v22.23.3"


def write_program(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + textwrap.dedent(body))
    os.chmod(path, 0o755)


def node_program(path, version):
    write_program(path, 'echo "%s"\n' % version)


class NodeChoiceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-node-choice-")
        self.system_bin = os.path.join(self.dir, "system-bin")
        self.tools_bin = os.path.join(self.dir, "tools-bin")
        self.prefix = os.path.join(self.dir, "local-node")
        self.npm_log = os.path.join(self.dir, "npm.log")
        os.makedirs(self.system_bin)
        os.makedirs(self.tools_bin)
        # The few programs the script and the stand-ins call, without any Node.
        for tool in ("dirname", "mkdir", "cat", "chmod"):
            os.symlink(shutil.which(tool), os.path.join(self.tools_bin, tool))
        self.addCleanup(shutil.rmtree, self.dir)

    def system_node(self, version):
        node_program(os.path.join(self.system_bin, "node"), version)

    def system_npm(self):
        # Lays out a local Node the way `npm install --prefix P node@X npm@Y` does.
        local_bin = os.path.join(self.prefix, "node_modules", ".bin")
        write_program(os.path.join(self.system_bin, "npm"), """\
            echo "$@" >> "%s"
            mkdir -p "%s"
            printf '#!/bin/sh\\necho %s\\n' > "%s/node"
            printf '#!/bin/sh\\necho 10.9.11\\n' > "%s/npm"
            chmod +x "%s/node" "%s/npm"
            """ % (self.npm_log, local_bin, LOCAL_VERSION, local_bin, local_bin, local_bin, local_bin))

    def prepared_local_copy(self):
        local_bin = os.path.join(self.prefix, "node_modules", ".bin")
        node_program(os.path.join(local_bin, "node"), LOCAL_VERSION)
        write_program(os.path.join(local_bin, "npm"), "echo 10.9.11\n")

    def choose(self, install):
        script = 'source "%s" && kavri_use_node %s && echo "CHOSEN=$(type -P node)"' % (
            NODE_ENV, "--install" if install else "")
        env = {"PATH": self.system_bin + ":" + self.tools_bin, "KAVRI_NODE_PREFIX": self.prefix,
               "HOME": self.dir}
        run = subprocess.run(["/bin/bash", "-c", script], env=env, capture_output=True, text=True,
                             timeout=30)
        chosen = None
        for line in run.stdout.splitlines():
            if line.startswith("CHOSEN="):
                chosen = line[len("CHOSEN="):]
        return run, chosen

    def npm_calls(self):
        if not os.path.exists(self.npm_log):
            return []
        with open(self.npm_log) as f:
            return f.read().splitlines()

    def local_node(self):
        return os.path.join(self.prefix, "node_modules", ".bin", "node")

    def test_a_new_enough_system_node_is_used_as_it_is(self):
        for version in ("v20.19.0", "v20.20.2", "v21.0.0", "v22.1.0", "v100.0.0"):
            with self.subTest(version=version):
                self.system_node(version)
                self.system_npm()
                run, chosen = self.choose(install=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(chosen, os.path.join(self.system_bin, "node"))
                self.assertIn("Using Node.js %s at %s" % (version, chosen), run.stdout)
                self.assertEqual(self.npm_calls(), [])
                self.assertFalse(os.path.exists(self.prefix))

    def test_an_old_or_missing_system_node_installs_the_pinned_local_copy(self):
        for version in ("v18.19.0", "v20.18.3", "v19.9.0", "not a version", None):
            with self.subTest(version=version):
                shutil.rmtree(self.prefix, ignore_errors=True)
                if os.path.exists(self.npm_log):
                    os.remove(self.npm_log)
                for name in ("node",):
                    path = os.path.join(self.system_bin, name)
                    if os.path.exists(path):
                        os.remove(path)
                if version is not None:
                    self.system_node(version)
                self.system_npm()
                run, chosen = self.choose(install=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(chosen, self.local_node())
                calls = self.npm_calls()
                self.assertEqual(len(calls), 1, calls)
                self.assertIn("install --prefix %s" % self.prefix, calls[0])
                self.assertIn("node@22.23.3", calls[0].split())
                self.assertIn("npm@10.9.11", calls[0].split())
                self.assertIn("Using Node.js %s at %s" % (LOCAL_VERSION, chosen), run.stdout)

    def test_an_installed_local_copy_is_reused_without_npm(self):
        for version in ("v18.19.0", None):
            with self.subTest(version=version):
                path = os.path.join(self.system_bin, "node")
                if os.path.exists(path):
                    os.remove(path)
                if version is not None:
                    self.system_node(version)
                self.system_npm()
                self.prepared_local_copy()
                run, chosen = self.choose(install=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(chosen, self.local_node())
                self.assertEqual(self.npm_calls(), [])

    def test_without_install_an_old_node_is_refused_with_the_way_out(self):
        self.system_node("v18.19.0")
        self.system_npm()
        run, chosen = self.choose(install=False)
        self.assertNotEqual(run.returncode, 0)
        self.assertIsNone(chosen)
        self.assertIn("needs Node.js 20.19.0 or newer", run.stderr)
        self.assertIn("scripts/install-deps.sh", run.stderr)
        self.assertEqual(self.npm_calls(), [])

    def test_no_npm_to_bootstrap_with_is_a_clear_error(self):
        self.system_node("v18.19.0")
        run, chosen = self.choose(install=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIsNone(chosen)
        self.assertIn("npm is needed", run.stderr)


if __name__ == "__main__":
    unittest.main()

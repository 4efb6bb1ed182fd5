// The right panel: the artifact inspector with its slide studio and its
// evidence mode.
export { ArtifactInspector, type ArtifactInspectorProps, type InspectorClient } from './ArtifactInspector';
export { BUILTIN_DECK } from './builtinDeck';

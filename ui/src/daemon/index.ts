// The page's daemon layer: the records exchanged with the local AI daemon,
// the one client that talks to it, the chat stream and event feed, and the
// offline store that stands in while no daemon answers. Screens import from
// here only.

export * from './records';
export {
  DaemonApiClient,
  DaemonRequestError,
  daemonApiClient,
  DAEMON_BASE_URL,
  READ_TIMEOUT_MS,
  STREAM_START_TIMEOUT_MS,
  WRITE_TIMEOUT_MS,
  type DaemonApiClientOptions,
  type ReadOptions,
  type RequestOptions,
} from './client';
export { STREAM_ENDED_EARLY_MESSAGE, STREAM_LOST_MESSAGE, STREAM_UNREACHABLE_MESSAGE, type StreamChatArgs, type StreamHandle } from './chatStream';
export type { AgentEventCallback, EventSourceConstructor, EventSourceLike, FeedErrorCallback } from './eventFeed';
export {
  ARTIFACTS_STORAGE_KEY,
  CONVERSATIONS_STORAGE_KEY,
  EmbeddedFallbackStore,
  embeddedFallbackStore,
  type EmbeddedFallbackStoreOptions,
  type KeyValueStorage,
} from './offlineStore';
export { buildFallbackModelHubStatus, isSampleArtifact, OFFLINE_SAMPLE_LABEL, OFFLINE_SAMPLE_NOTICE, SAMPLE_ARTIFACT_ID } from './offlineSamples';

// The conversation screens: the feed with its composer, the answer blocks and
// the deliverable card. The root and the inspectors import from here.
export { ChatCanvas, type ChatCanvasProps } from './ChatCanvas';
export { MarkdownRenderer, type MarkdownRendererProps } from './MarkdownRenderer';
export { StructuredTablesBlock } from './StructuredTablesBlock';
export { DiscrepancyCard } from './DiscrepancyCard';
export { EvidenceBlock } from './EvidenceBlock';
export { ArtifactResultCard, loadHostBridge } from './ArtifactResultCard';
export type { ComposerAttachment } from './composerAttachment';
export { composerDraft, ComposerDraftStore, type ComposerDraft } from './composerDraft';
export type { EvidenceItem } from './evidence';
export { citationCountText, deliverableWording, isValidDeliverable, type DeliverableWording } from './verifiedWording';

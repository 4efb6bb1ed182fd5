// The JSON records that the page and the local AI daemon exchange, and the
// readers that turn an untrusted reply into them.
//
// Readers are tolerant in one direction only: a record that lacks its
// identity (or whose shape is plainly wrong) is rejected, so a screen never
// has to guard against it; any other known key that is missing, null or of
// the wrong type is dropped (or given the empty value its type allows), and
// keys the page does not know are carried along unchanged so nothing the
// daemon sent is lost when a record travels back or is stored.

export type UnixSeconds = number;
/** A figure that the daemon may send as a JSON number or as a decimal text. */
export type NumericValue = number | string;

// ---------------------------------------------------------------------------
// Record types
// ---------------------------------------------------------------------------

export interface AttachmentItem {
  name?: string;
  original_filename?: string;
  size?: number;
  type?: string;
}

export interface ChatMessageMetadata {
  model?: string;
  is_streaming?: boolean;
  attachments?: AttachmentItem[];
  artifact_result?: Artifact;
  response_spec?: ResponseSpec;
  /** Set by the page on its own copy when a turn fails; never sent. */
  is_error?: boolean;
  /** Set by the page on its own copy when a turn is stopped; never sent. */
  is_cancelled?: boolean;
  /** Set by the daemon on a refined answer: how it was rewritten. */
  refine_action?: string;
}

export interface ChatMessage {
  message_id: string;
  conversation_id?: string;
  role?: string;
  content: string;
  timestamp?: UnixSeconds;
  classification?: string;
  is_verified?: boolean;
  task_id?: string;
  attachments?: AttachmentItem[];
  metadata?: ChatMessageMetadata;
}

export interface Conversation {
  conversation_id: string;
  title: string;
  created_at?: UnixSeconds;
  updated_at?: UnixSeconds;
  messages: ChatMessage[];
  tasks?: string[];
  /** The daemon is writing an answer in it now (whoever asked). */
  is_answering?: boolean;
}

export interface ResponseTable {
  title?: string;
  columns: string[];
  rows: Array<Array<string | number>>;
  alignment?: string[];
}

export interface Calculation {
  calculated_value?: NumericValue | null;
  expected_total?: NumericValue | null;
  stated_value?: NumericValue | null;
  stated_total?: NumericValue | null;
  variance?: NumericValue | null;
  formula_applied?: string;
  is_reconciled?: boolean;
  /** The currency of every figure of this calculation: an ISO code, "$", or "" for none named. */
  currency?: string;
  /** The daemon's names for what was stated and what it computed ("Stated total", "Sum of line items"). */
  stated_label?: string;
  expected_label?: string;
  /** Set for a total over lines in several currencies, which is never added up. */
  not_verifiable?: boolean;
  currencies?: string[];
  is_verified?: boolean;
}

export interface Citation {
  label?: string;
  source_document?: string;
  page_number?: number | string;
  excerpt?: string;
  citation_id?: string;
  file_path?: string;
}

export interface ResponseSpecMetadata {
  artifact_result?: Artifact;
  artifact_id?: string;
}

export interface ResponseSpec {
  tables?: ResponseTable[];
  calculations?: Calculation | Calculation[];
  citations?: Array<Citation | string>;
  metadata?: ResponseSpecMetadata;
  /** Carried keys that the simulated answer sends. */
  task_id?: string;
  classification?: string;
  model?: string;
}

export interface ArtifactValidation {
  is_valid?: boolean;
  reason?: string;
}

export interface Artifact {
  artifact_id: string;
  artifact_type: string;
  filename: string;
  mime_type: string;
  size_bytes?: number;
  file_size_bytes?: number;
  content_hash?: string;
  content_hash_sha256?: string;
  task_id?: string;
  file_path?: string;
  created_at?: UnixSeconds;
  validation?: ArtifactValidation;
}

export interface FinancialSummary {
  expected: number;
  stated: number;
  variance: number;
  /**
   * The currency of the three figures as the daemon names it: an ISO code,
   * "$" for a dollar of unknown country, "" when the documents name none.
   * Absent in decks made before figures named their currency.
   */
  currency?: string;
}

export interface Slide {
  slide_number: number;
  title: string;
  subtitle?: string;
  bullets?: string[];
  notes?: string;
  financial_summary?: FinancialSummary;
  /** Each table is an array of rows, each row an array of texts. */
  tables?: string[][][];
}

export interface SlidesReply {
  slides: Slide[];
}

export interface ApprovalRequest {
  reason_required?: string;
  step_id?: string;
  nonce?: string;
}

export interface AgentTask {
  task_id?: string;
  status?: string;
  approval_request?: ApprovalRequest;
  failure_reason?: string;
}

export interface ModelInfo {
  model_id: string;
  model_family?: string;
  version?: string;
  status?: string;
  suitability?: string;
  privacy_tier?: string;
  routing_status?: string;
  parameter_size?: string;
  context_window?: number;
}

export interface CapabilityInfo {
  capability_id: string;
  name?: string;
  version?: string;
  description?: string;
  status?: string;
  is_validated?: boolean;
  permitted_tools?: string[];
}

export interface ModelHealth {
  backend_name?: string;
  is_available?: boolean;
  discovered_models?: string[];
  active_sessions?: number;
}

export interface HealthReport {
  status: string;
  air_gapped?: boolean;
  service_ready?: boolean;
  active_tasks_count?: number;
  conversations_count?: number;
  model_health?: ModelHealth;
  /**
   * Set only on the report that the page builds itself when no daemon
   * answered. Such a report still says "HEALTHY" so the page can show its
   * sample data, but it must never be taken for a connected daemon.
   */
  simulated?: true;
}

export interface HardwareDetails {
  gpu_model?: string;
  has_nvidia_gpu?: boolean;
  dedicated_vram_gb?: number;
  cuda_runtime_version?: string;
  actual_cuda_computation_verified?: boolean;
  cpu_model?: string;
  logical_cores?: number;
  system_ram_total_gb?: number;
  system_ram_available_gb?: number;
}

export interface HardwareReport {
  hardware: HardwareDetails;
  gpu: { free_vram_gb?: number };
}

export interface ComponentProgress {
  component_id?: string;
  name?: string;
  downloaded_bytes?: number;
  total_bytes?: number;
  percentage?: number;
  status?: string;
}

export interface VerificationChecks {
  sha256_match?: boolean;
  signature_valid?: boolean;
  compatibility_pass?: boolean;
  evaluation_pass?: boolean;
}

export interface ModelHubStatus {
  state: string;
  current_component?: string | null;
  overall_percentage?: number;
  total_downloaded_bytes?: number;
  total_package_bytes?: number;
  /** Component id to its progress, in the order the daemon sent them. */
  components_progress?: Record<string, ComponentProgress>;
  error_message?: string | null;
  active_version?: string;
  package_id?: string;
  available_version?: string;
  speed_bps?: number;
  verification_checks?: VerificationChecks;
  last_updated?: UnixSeconds;
}

export interface AttachmentReceipt {
  attachment_id?: string;
  attachment?: { attachment_id?: string };
}

export interface SuccessReply {
  success: boolean;
}

export interface ChatStreamToken {
  delta: string;
  accumulated: string;
}

export interface ChatStreamDone {
  accumulated: string;
  is_verified: boolean;
  response_spec?: ResponseSpec;
  conversation_id?: string;
  finish_reason?: string;
}

export interface ChatStreamError {
  error: string;
}

export interface AgentEvent {
  event_type?: string;
  task_id?: string;
  semantic_label?: string;
}

// ---------------------------------------------------------------------------
// Request bodies (keys the caller did not give are left out of the JSON)
// ---------------------------------------------------------------------------

export interface TitleRequest {
  title: string;
}

export interface ChatStreamRequest {
  conversation_id: string;
  content: string;
  attachment_ids: string[];
  model_preference: string;
}

export interface SendMessageRequest {
  content: string;
  attachment_ids: string[];
  model_preference?: string;
}

export interface AttachmentUpload {
  filename: string;
  content_base64: string;
  claimed_mime?: string;
  task_id?: string;
  conversation_id?: string;
}

export interface ChatCancelRequest {
  conversation_id: string;
}

export type RefineAction =
  | 'SHORTER'
  | 'TABLE'
  | 'MORE_DETAILED'
  | 'SIMPLER'
  | 'FORMAL'
  | 'EXECUTIVE_SUMMARY'
  | 'REWRITE';

export interface RefineRequest {
  conversation_id: string;
  action: RefineAction;
  instruction?: string;
}

export interface TaskRequest {
  objective: string;
  conversation_id?: string;
  initial_context: Record<string, unknown>;
  permissions: unknown[];
}

export interface TaskCancelRequest {
  reason: string;
}

export interface TaskApproval {
  step_id: string;
  nonce: string;
  decision_notes: string;
}

export interface TaskRejection {
  step_id: string;
  nonce: string;
  reason: string;
}

export interface ArtifactGenerateRequest {
  prompt: string;
  artifact_type: string;
  output_format: string;
  task_id?: string;
  data_payload?: unknown;
  max_tokens: number;
}

/**
 * The JSON text of a request body, leaving out every key whose value the
 * caller did not give (undefined), at any depth.
 */
export function encodeBody(body: object): string {
  return JSON.stringify(body, (_key, value: unknown) => (value === undefined ? undefined : value));
}

// ---------------------------------------------------------------------------
// Primitive readers
// ---------------------------------------------------------------------------

type Json = Record<string, unknown>;

export function isRecordObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function finite(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function bool(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined;
}

function textList(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
}

function numeric(value: unknown): NumericValue | null | undefined {
  if (value === null) return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string') return value;
  return undefined;
}

/**
 * Copies `source`, then sets each known key to its read value: a key whose
 * read value is undefined is removed, so an ill-typed field never reaches a
 * screen, while unknown keys stay as the daemon sent them.
 */
function overlay<T>(source: Json, known: Json): T {
  const out: Json = { ...source };
  for (const [key, value] of Object.entries(known)) {
    if (value === undefined) delete out[key];
    else out[key] = value;
  }
  return out as T;
}

function listOf<T>(value: unknown, read: (item: unknown) => T | null): T[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: T[] = [];
  for (const item of value) {
    const read_ = read(item);
    if (read_ !== null) out.push(read_);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Record readers: null means "not a record of this kind"
// ---------------------------------------------------------------------------

export function readAttachmentItem(value: unknown): AttachmentItem | null {
  if (!isRecordObject(value)) return null;
  return overlay<AttachmentItem>(value, {
    name: text(value.name),
    original_filename: text(value.original_filename),
    size: finite(value.size),
    type: text(value.type),
  });
}

export function readChatMessage(value: unknown): ChatMessage | null {
  if (!isRecordObject(value)) return null;
  const messageId = nonEmptyText(value.message_id);
  if (messageId === undefined) return null;
  const meta = isRecordObject(value.metadata) ? value.metadata : undefined;
  return overlay<ChatMessage>(value, {
    message_id: messageId,
    conversation_id: text(value.conversation_id),
    role: text(value.role),
    content: text(value.content) ?? '',
    timestamp: finite(value.timestamp),
    classification: text(value.classification),
    is_verified: bool(value.is_verified),
    task_id: text(value.task_id),
    attachments: listOf(value.attachments, readAttachmentItem),
    metadata:
      meta &&
      overlay<ChatMessageMetadata>(meta, {
        model: text(meta.model),
        is_streaming: bool(meta.is_streaming),
        attachments: listOf(meta.attachments, readAttachmentItem),
        artifact_result: readArtifact(meta.artifact_result) ?? undefined,
        response_spec: readResponseSpec(meta.response_spec) ?? undefined,
        is_error: bool(meta.is_error),
        is_cancelled: bool(meta.is_cancelled),
        refine_action: text(meta.refine_action),
      }),
  });
}

export function readConversation(value: unknown): Conversation | null {
  if (!isRecordObject(value)) return null;
  const id = nonEmptyText(value.conversation_id);
  if (id === undefined) return null;
  return overlay<Conversation>(value, {
    conversation_id: id,
    title: text(value.title) ?? '',
    created_at: finite(value.created_at),
    updated_at: finite(value.updated_at),
    messages: listOf(value.messages, readChatMessage) ?? [],
    tasks: textList(value.tasks),
    is_answering: bool(value.is_answering),
  });
}

/** A list reply: null when the reply is not an array; bad items are skipped. */
export function readConversations(value: unknown): Conversation[] | null {
  return listOf(value, readConversation) ?? null;
}

export function readResponseTable(value: unknown): ResponseTable | null {
  if (!isRecordObject(value) || !Array.isArray(value.columns) || !Array.isArray(value.rows)) return null;
  // Cells are texts or numbers; a boolean reads as its word, anything else
  // (null, an object, a number JSON cannot hold) as an empty cell.
  const cell = (c: unknown): string | number =>
    typeof c === 'string' ? c : typeof c === 'number' && Number.isFinite(c) ? c : typeof c === 'boolean' ? String(c) : '';
  return overlay<ResponseTable>(value, {
    title: text(value.title),
    columns: value.columns.map((c) => String(cell(c))),
    rows: value.rows.filter(Array.isArray).map((row: unknown[]) => row.map(cell)),
    alignment: Array.isArray(value.alignment) ? value.alignment.map((a) => (typeof a === 'string' ? a : '')) : undefined,
  });
}

export function readCalculation(value: unknown): Calculation | null {
  if (!isRecordObject(value)) return null;
  return overlay<Calculation>(value, {
    calculated_value: numeric(value.calculated_value),
    expected_total: numeric(value.expected_total),
    stated_value: numeric(value.stated_value),
    stated_total: numeric(value.stated_total),
    variance: numeric(value.variance),
    formula_applied: text(value.formula_applied),
    is_reconciled: bool(value.is_reconciled),
    currency: text(value.currency),
    stated_label: text(value.stated_label),
    expected_label: text(value.expected_label),
    not_verifiable: bool(value.not_verifiable),
    currencies: textList(value.currencies),
    is_verified: bool(value.is_verified),
  });
}

export function readCitation(value: unknown): Citation | string | null {
  if (typeof value === 'string') return value;
  if (!isRecordObject(value)) return null;
  const page = value.page_number;
  return overlay<Citation>(value, {
    label: text(value.label),
    source_document: text(value.source_document),
    page_number: typeof page === 'string' ? page : finite(page),
    excerpt: text(value.excerpt),
    citation_id: text(value.citation_id),
    file_path: text(value.file_path),
  });
}

export function readResponseSpec(value: unknown): ResponseSpec | null {
  if (!isRecordObject(value)) return null;
  const calc = value.calculations;
  const meta = isRecordObject(value.metadata) ? value.metadata : undefined;
  return overlay<ResponseSpec>(value, {
    tables: listOf(value.tables, readResponseTable),
    calculations: Array.isArray(calc) ? listOf(calc, readCalculation) : (readCalculation(calc) ?? undefined),
    citations: listOf(value.citations, readCitation),
    metadata:
      meta &&
      overlay<ResponseSpecMetadata>(meta, {
        artifact_result: readArtifact(meta.artifact_result) ?? undefined,
        artifact_id: text(meta.artifact_id),
      }),
  });
}

export function readArtifact(value: unknown): Artifact | null {
  if (!isRecordObject(value)) return null;
  const id = nonEmptyText(value.artifact_id);
  if (id === undefined) return null;
  const validation = isRecordObject(value.validation) ? value.validation : undefined;
  return overlay<Artifact>(value, {
    artifact_id: id,
    artifact_type: text(value.artifact_type) ?? '',
    filename: text(value.filename) ?? '',
    mime_type: text(value.mime_type) ?? '',
    size_bytes: finite(value.size_bytes),
    file_size_bytes: finite(value.file_size_bytes),
    content_hash: text(value.content_hash),
    content_hash_sha256: text(value.content_hash_sha256),
    task_id: text(value.task_id),
    file_path: text(value.file_path),
    created_at: finite(value.created_at),
    validation:
      validation &&
      overlay<ArtifactValidation>(validation, { is_valid: bool(validation.is_valid), reason: text(validation.reason) }),
  });
}

export function readArtifacts(value: unknown): Artifact[] | null {
  return listOf(value, readArtifact) ?? null;
}

function readTextTable(value: unknown): string[][] | null {
  if (!Array.isArray(value)) return null;
  return value
    .filter(Array.isArray)
    .map((row: unknown[]) => row.map((c) => (typeof c === 'string' ? c : typeof c === 'number' ? String(c) : '')));
}

export function readSlide(value: unknown): Slide | null {
  if (!isRecordObject(value)) return null;
  const number = finite(value.slide_number);
  if (number === undefined || !Number.isInteger(number)) return null;
  const fs = value.financial_summary;
  const summary: FinancialSummary | undefined =
    isRecordObject(fs) && finite(fs.expected) !== undefined && finite(fs.stated) !== undefined && finite(fs.variance) !== undefined
      ? overlay<FinancialSummary>(fs, { currency: text(fs.currency) })
      : undefined;
  return overlay<Slide>(value, {
    slide_number: number,
    title: text(value.title) ?? '',
    subtitle: text(value.subtitle),
    bullets: textList(value.bullets),
    notes: text(value.notes),
    financial_summary: summary,
    tables: listOf(value.tables, readTextTable),
  });
}

/** A slides reply; a missing or malformed `slides` reads as an empty deck. */
export function readSlidesReply(value: unknown): SlidesReply | null {
  if (!isRecordObject(value)) return null;
  return overlay<SlidesReply>(value, { slides: listOf(value.slides, readSlide) ?? [] });
}

export function readAgentTask(value: unknown): AgentTask | null {
  if (!isRecordObject(value)) return null;
  const ar = isRecordObject(value.approval_request) ? value.approval_request : undefined;
  return overlay<AgentTask>(value, {
    task_id: text(value.task_id),
    status: text(value.status),
    approval_request:
      ar &&
      overlay<ApprovalRequest>(ar, {
        reason_required: text(ar.reason_required),
        step_id: text(ar.step_id),
        nonce: text(ar.nonce),
      }),
    failure_reason: text(value.failure_reason),
  });
}

export function readModelInfo(value: unknown): ModelInfo | null {
  if (!isRecordObject(value)) return null;
  const id = nonEmptyText(value.model_id);
  if (id === undefined) return null;
  return overlay<ModelInfo>(value, {
    model_id: id,
    model_family: text(value.model_family),
    version: text(value.version),
    status: text(value.status),
    suitability: text(value.suitability),
    privacy_tier: text(value.privacy_tier),
    routing_status: text(value.routing_status),
    parameter_size: text(value.parameter_size),
    context_window: finite(value.context_window),
  });
}

export function readModels(value: unknown): ModelInfo[] | null {
  return listOf(value, readModelInfo) ?? null;
}

export function readCapabilityInfo(value: unknown): CapabilityInfo | null {
  if (!isRecordObject(value)) return null;
  const id = nonEmptyText(value.capability_id);
  if (id === undefined) return null;
  return overlay<CapabilityInfo>(value, {
    capability_id: id,
    name: text(value.name),
    version: text(value.version),
    description: text(value.description),
    status: text(value.status),
    is_validated: bool(value.is_validated),
    permitted_tools: textList(value.permitted_tools),
  });
}

export function readCapabilities(value: unknown): CapabilityInfo[] | null {
  return listOf(value, readCapabilityInfo) ?? null;
}

export function readHealthReport(value: unknown): HealthReport | null {
  if (!isRecordObject(value)) return null;
  const status = text(value.status);
  if (status === undefined) return null;
  const mh = isRecordObject(value.model_health) ? value.model_health : undefined;
  return overlay<HealthReport>(value, {
    status,
    air_gapped: bool(value.air_gapped),
    service_ready: bool(value.service_ready),
    active_tasks_count: finite(value.active_tasks_count),
    conversations_count: finite(value.conversations_count),
    model_health:
      mh &&
      overlay<ModelHealth>(mh, {
        backend_name: text(mh.backend_name),
        is_available: bool(mh.is_available),
        discovered_models: textList(mh.discovered_models),
        active_sessions: finite(mh.active_sessions),
      }),
    // Only the page itself may mark a report simulated; a daemon cannot.
    simulated: undefined,
  });
}

export function readHardwareReport(value: unknown): HardwareReport | null {
  if (!isRecordObject(value)) return null;
  const hw = isRecordObject(value.hardware) ? value.hardware : {};
  const gpu = isRecordObject(value.gpu) ? value.gpu : {};
  return overlay<HardwareReport>(value, {
    hardware: overlay<HardwareDetails>(hw, {
      gpu_model: text(hw.gpu_model),
      has_nvidia_gpu: bool(hw.has_nvidia_gpu),
      dedicated_vram_gb: finite(hw.dedicated_vram_gb),
      cuda_runtime_version: text(hw.cuda_runtime_version),
      actual_cuda_computation_verified: bool(hw.actual_cuda_computation_verified),
      cpu_model: text(hw.cpu_model),
      logical_cores: finite(hw.logical_cores),
      system_ram_total_gb: finite(hw.system_ram_total_gb),
      system_ram_available_gb: finite(hw.system_ram_available_gb),
    }),
    gpu: overlay<{ free_vram_gb?: number }>(gpu, { free_vram_gb: finite(gpu.free_vram_gb) }),
  });
}

function readComponentProgress(value: unknown): ComponentProgress | null {
  if (!isRecordObject(value)) return null;
  return overlay<ComponentProgress>(value, {
    component_id: text(value.component_id),
    name: text(value.name),
    downloaded_bytes: finite(value.downloaded_bytes),
    total_bytes: finite(value.total_bytes),
    percentage: finite(value.percentage),
    status: text(value.status),
  });
}

export function readModelHubStatus(value: unknown): ModelHubStatus | null {
  if (!isRecordObject(value)) return null;
  const state = text(value.state);
  if (state === undefined) return null;
  let components: Record<string, ComponentProgress> | undefined;
  if (isRecordObject(value.components_progress)) {
    components = {};
    for (const [key, entry] of Object.entries(value.components_progress)) {
      const read = readComponentProgress(entry);
      if (read) components[key] = read;
    }
  }
  const vc = isRecordObject(value.verification_checks) ? value.verification_checks : undefined;
  const textOrNull = (v: unknown) => (v === null ? null : text(v));
  return overlay<ModelHubStatus>(value, {
    state,
    current_component: textOrNull(value.current_component),
    overall_percentage: finite(value.overall_percentage),
    total_downloaded_bytes: finite(value.total_downloaded_bytes),
    total_package_bytes: finite(value.total_package_bytes),
    components_progress: components,
    error_message: textOrNull(value.error_message),
    active_version: text(value.active_version),
    package_id: text(value.package_id),
    available_version: text(value.available_version),
    speed_bps: finite(value.speed_bps),
    verification_checks:
      vc &&
      overlay<VerificationChecks>(vc, {
        sha256_match: bool(vc.sha256_match),
        signature_valid: bool(vc.signature_valid),
        compatibility_pass: bool(vc.compatibility_pass),
        evaluation_pass: bool(vc.evaluation_pass),
      }),
    last_updated: finite(value.last_updated),
  });
}

export function readAttachmentReceipt(value: unknown): AttachmentReceipt | null {
  if (!isRecordObject(value)) return null;
  const inner = isRecordObject(value.attachment) ? value.attachment : undefined;
  return overlay<AttachmentReceipt>(value, {
    attachment_id: nonEmptyText(value.attachment_id),
    attachment: inner && overlay<{ attachment_id?: string }>(inner, { attachment_id: nonEmptyText(inner.attachment_id) }),
  });
}

export function readSuccessReply(value: unknown): SuccessReply | null {
  if (!isRecordObject(value)) return null;
  return { success: value.success === true };
}

/** The `message` of a daemon error body, when it holds a non-empty one. */
export function readDaemonErrorMessage(value: unknown): string | undefined {
  return isRecordObject(value) ? nonEmptyText(value.message) : undefined;
}

export function readStreamToken(value: unknown): ChatStreamToken {
  const v = isRecordObject(value) ? value : {};
  return { delta: text(v.delta) ?? '', accumulated: text(v.accumulated) ?? '' };
}

export function readStreamDone(value: unknown): ChatStreamDone {
  const v = isRecordObject(value) ? value : {};
  return overlay<ChatStreamDone>(v, {
    accumulated: text(v.accumulated) ?? '',
    is_verified: v.is_verified === true,
    response_spec: readResponseSpec(v.response_spec) ?? undefined,
    conversation_id: text(v.conversation_id),
    finish_reason: text(v.finish_reason),
  });
}

export function readStreamError(value: unknown): ChatStreamError {
  const v = isRecordObject(value) ? value : {};
  return { error: nonEmptyText(v.error) ?? 'Stream error' };
}

export function readAgentEvent(value: unknown): AgentEvent | null {
  if (!isRecordObject(value)) return null;
  return overlay<AgentEvent>(value, {
    event_type: text(value.event_type),
    task_id: text(value.task_id),
    semantic_label: text(value.semantic_label),
  });
}

// ---------------------------------------------------------------------------
// Reading rules that several screens share
// ---------------------------------------------------------------------------

/** The daemon counts as ready only on "HEALTHY", exactly, upper case. */
export function isHealthyReport(report: HealthReport | null | undefined): boolean {
  return report?.status === 'HEALTHY';
}

/** True only for a report that a running daemon itself sent as healthy. */
export function isDaemonConnected(report: HealthReport | null | undefined): boolean {
  return isHealthyReport(report) && report?.simulated !== true;
}

export function isUserMessage(message: ChatMessage): boolean {
  return message.role === 'user';
}

export function messageModelBadge(message: ChatMessage): string {
  return message.metadata?.model || 'Gemma 3';
}

export function messageAttachments(message: ChatMessage): AttachmentItem[] {
  return message.attachments ?? message.metadata?.attachments ?? [];
}

export function attachmentItemName(item: AttachmentItem): string {
  return item.name || item.original_filename || 'Attachment';
}

/** Absent counts as 0, so undated engagements sort last. */
export function conversationUpdatedAt(conversation: Conversation): number {
  return conversation.updated_at ?? 0;
}

/** A copy sorted newest first; ties keep their order. */
export function sortConversationsNewestFirst(list: readonly Conversation[]): Conversation[] {
  return [...list].sort((a, b) => conversationUpdatedAt(b) - conversationUpdatedAt(a));
}

/**
 * The deliverables listed under one message, in their order: the message's
 * own deliverable, then the artifacts of the message's task, without a
 * second copy of the first.
 */
export function messageDeliverables(message: ChatMessage, artifacts: readonly Artifact[]): Artifact[] {
  const responseSpec = message.metadata?.response_spec;
  const specId = responseSpec?.metadata?.artifact_id;
  const own =
    message.metadata?.artifact_result ??
    responseSpec?.metadata?.artifact_result ??
    (specId ? artifacts.find((a) => a.artifact_id === specId) : undefined);
  const out: Artifact[] = own ? [own] : [];
  if (message.task_id) {
    for (const a of artifacts) {
      if (a.task_id === message.task_id && a.artifact_id !== own?.artifact_id) out.push(a);
    }
  }
  return out;
}

export function responseTableTitle(table: ResponseTable): string {
  return table.title || 'Financial Data Table';
}

export interface CitationView {
  label: string;
  source_document: string;
  /** As the citation gives it; whether it names a page is the screens' rule. */
  page_number?: number | string;
  excerpt?: string;
  citation_id?: string;
  file_path?: string;
}

/** A citation with its defaults filled in; `index` counts from 0. */
export function citationView(citation: Citation | string, index: number): CitationView {
  const c: Citation = typeof citation === 'string' ? { excerpt: citation } : citation;
  const page = c.page_number;
  const view: CitationView = {
    label: c.label || `Citation #${index + 1}`,
    source_document: c.source_document || 'Attached Document',
  };
  if (page !== undefined && page !== null) view.page_number = page;
  if (c.excerpt !== undefined) view.excerpt = c.excerpt;
  if (c.citation_id !== undefined) view.citation_id = c.citation_id;
  if (c.file_path !== undefined) view.file_path = c.file_path;
  return view;
}

/** The size the deliverable card and the inspector show: `size_bytes`, else `file_size_bytes`. */
export function artifactSizeBytes(artifact: Artifact): number {
  return artifact.size_bytes || artifact.file_size_bytes || 0;
}

/** Bytes in KB, to the nearest whole. */
export function bytesToKb(bytes: number): number {
  return Math.round(bytes / 1024);
}

/** The hash the card shows: `content_hash`, else `content_hash_sha256`. */
export function artifactContentHash(artifact: Artifact): string {
  return artifact.content_hash || artifact.content_hash_sha256 || '';
}

/** The text after the last "." of the file name, lower-cased ("" without one). */
export function artifactExtension(filename: string): string {
  const dot = filename.lastIndexOf('.');
  return dot < 0 ? '' : filename.slice(dot + 1).toLowerCase();
}

/** The model id as the top bar shows it: first "vor-laxis-" and "-v1" dropped, upper case. */
export function modelShortName(modelId: string): string {
  return modelId.replace('vor-laxis-', '').replace('-v1', '').toUpperCase();
}

/** The attachment id of an upload reply, or null when it names none. */
export function receiptAttachmentId(receipt: AttachmentReceipt | null | undefined): string | null {
  return receipt?.attachment_id || receipt?.attachment?.attachment_id || null;
}

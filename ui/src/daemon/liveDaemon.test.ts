// @vitest-environment node
// The client against the real local AI daemon, started by this file on a
// free loopback port: one test per endpoint family, a whole chat turn with
// its agent events, and a cancel in the middle of an answer. The client
// falls back to built-in samples when a read fails, so each read is checked
// against a raw fetch of the same endpoint: a sample could never pass.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { StreamChatArgs, StreamHandle } from './chatStream';
import { DaemonApiClient, DaemonRequestError } from './client';
import { EmbeddedFallbackStore } from './offlineStore';
import {
  isDaemonConnected,
  receiptAttachmentId,
  type AgentEvent,
  type ChatStreamDone,
  type Conversation,
} from './records';
import { FetchEventSource } from './testing/fetchEventSource';
import { startRealDaemon, type RunningDaemon } from './testing/realDaemon';

const LEDGER_CSV = [
  'invoice_id,vendor,amount',
  'INV-1001,Acme Supplies,1200.00',
  'INV-1002,Borealis Freight,850.50',
  'INV-1003,Cobalt Legal,449.50',
  'TOTAL,,2500.00',
].join('\n');

interface TurnResult {
  tokens: Array<[string, string]>;
  done?: ChatStreamDone;
  error?: string;
}

/** Runs one turn to its done or error. */
function runTurn(c: DaemonApiClient, args: Omit<StreamChatArgs, 'onToken' | 'onDone' | 'onError'>): Promise<TurnResult> {
  return new Promise((resolve) => {
    const result: TurnResult = { tokens: [] };
    c.streamChatMessage({
      ...args,
      onToken: (delta, accumulated) => result.tokens.push([delta, accumulated]),
      onDone: (payload) => resolve({ ...result, done: payload }),
      onError: (error) => resolve({ ...result, error: error.message }),
    });
  });
}

describe('against the real daemon', () => {
  let daemon: RunningDaemon;
  let client: DaemonApiClient;
  // An offline store with no storage: any write to it would be lost, and a
  // read from it would show up as sample data in the checks below.
  const store = new EmbeddedFallbackStore({ storage: null });

  beforeAll(async () => {
    daemon = await startRealDaemon();
    client = new DaemonApiClient(daemon.baseUrl, { store, EventSource: FetchEventSource });
  }, 30_000);

  afterAll(async () => {
    await daemon?.stop();
  }, 15_000);

  afterEach(() => vi.restoreAllMocks());

  /** The daemon's own JSON answer to a GET, read without the client. */
  async function raw<T = unknown>(path: string): Promise<T> {
    const reply = await fetch(`${daemon.baseUrl}${path}`);
    expect(reply.status, path).toBe(200);
    return (await reply.json()) as T;
  }
  const ids = <T, K extends keyof T>(list: T[], key: K) => list.map((item) => item[key]);

  it('health: the daemon itself reports healthy', async () => {
    const health = await client.getHealth();
    expect(health.status).toBe('HEALTHY');
    expect(health.status).toBe((await raw<{ status: string }>('/api/health')).status);
    expect(health.simulated).toBeUndefined();
    expect(isDaemonConnected(health)).toBe(true);
  });

  it('models, capabilities and hardware read as records', async () => {
    const models = await client.getModels();
    expect(models.length).toBeGreaterThan(0);
    expect(ids(models, 'model_id')).toEqual(ids(await raw<Array<{ model_id: string }>>('/api/models'), 'model_id'));
    const capabilities = await client.getCapabilities();
    expect(ids(capabilities, 'capability_id')).toEqual(
      ids(await raw<Array<{ capability_id: string }>>('/api/capabilities'), 'capability_id'),
    );
    const hardware = (await client.getHardware())!;
    const rawHardware = await raw<{ hardware: Record<string, unknown>; gpu: Record<string, unknown> }>('/api/diagnostics/hardware');
    expect(hardware.hardware.cpu_model).toBe(rawHardware.hardware.cpu_model);
    expect(hardware.hardware.logical_cores).toBe(rawHardware.hardware.logical_cores);
    expect(typeof hardware.gpu).toBe('object');
    expect(await client.getInteractionModels()).toEqual(await raw('/api/interaction/models'));
  });

  it('conversations: create, read, rename, list and delete', async () => {
    const created = await client.createConversation('Q3 close review');
    expect(created.title).toBe('Q3 close review');

    const renamed = await client.renameConversation(created.conversation_id, 'Q3 close review (final)');
    expect(renamed).toMatchObject({ conversation_id: created.conversation_id, title: 'Q3 close review (final)' });
    expect((await client.getConversation(created.conversation_id)).title).toBe('Q3 close review (final)');

    const listed = await client.getConversations();
    expect(ids(listed, 'conversation_id')).toEqual(
      ids(await raw<Array<{ conversation_id: string }>>('/api/conversations'), 'conversation_id'),
    );
    expect(listed.map((c) => c.conversation_id)).toContain(created.conversation_id);
    expect(listed.map((c) => c.conversation_id)).not.toContain('conv_forensic_audit_seed');

    expect(await client.deleteConversation(created.conversation_id)).toBe(true);
    expect((await client.getConversations()).map((c) => c.conversation_id)).not.toContain(created.conversation_id);

    // Without a fallback, the daemon's own message reaches the caller.
    const error = await client.renameConversation(created.conversation_id, 'gone').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DaemonRequestError);
    expect((error as DaemonRequestError).status).toBeGreaterThanOrEqual(400);
    expect((error as Error).message).not.toMatch(/^Server error/);
  });

  it('attachments: an upload names its attachment', async () => {
    const conversation = await client.createConversation('Upload check');
    const receipt = await client.uploadAttachment({
      filename: 'ledger.csv',
      contentBase64: Buffer.from(LEDGER_CSV).toString('base64'),
      claimedMime: 'text/csv',
      conversationId: conversation.conversation_id,
    });
    expect(receiptAttachmentId(receipt)).toEqual(expect.any(String));
  });

  it('a whole chat turn streams, ends with done, is stored, and its agent events reach the feed', async () => {
    const events: AgentEvent[] = [];
    let connected = false;
    const close = client.subscribeEvents((e) => events.push(e), undefined, () => (connected = true));
    try {
      await vi.waitFor(() => expect(connected).toBe(true), { timeout: 5000 });
      const conversation = await client.createConversation('Ledger reconciliation');
      const receipt = await client.uploadAttachment({
        filename: 'ledger.csv',
        contentBase64: Buffer.from(LEDGER_CSV).toString('base64'),
        claimedMime: 'text/csv',
        conversationId: conversation.conversation_id,
      });
      const attachmentId = receiptAttachmentId(receipt)!;

      const turn = await runTurn(client, {
        conversationId: conversation.conversation_id,
        content: 'Reconcile the invoice total in ledger.csv',
        attachmentIds: [attachmentId],
        modelPreference: 'auto',
      });
      expect(turn.error).toBeUndefined();
      expect(turn.tokens.length).toBeGreaterThan(0);
      // Every token carries the whole answer so far.
      for (let i = 1; i < turn.tokens.length; i += 1) expect(turn.tokens[i][1].startsWith(turn.tokens[i - 1][1])).toBe(true);
      const final = turn.done!;
      expect(final.accumulated.length).toBeGreaterThan(0);
      expect(final.accumulated).not.toContain('Offline sample content');

      const stored: Conversation = await client.getConversation(conversation.conversation_id);
      const last = stored.messages[stored.messages.length - 1];
      expect(last.role).not.toBe('user');
      expect(last.content).toBe(final.accumulated);
      expect(last.metadata?.is_streaming).not.toBe(true);
      expect(stored.messages.some((m) => m.role === 'user' && m.content === 'Reconcile the invoice total in ledger.csv')).toBe(true);

      await vi.waitFor(() => expect(events.some((e) => e.semantic_label)).toBe(true), { timeout: 5000 });

      // The answer names its deliverable, which the artifact list holds and
      // whose text the client reads from the daemon, not from the samples.
      const deliverable = final.response_spec?.metadata?.artifact_result;
      expect(deliverable?.artifact_id).toEqual(expect.any(String));
      const artifacts = await client.getArtifacts();
      expect(artifacts.map((a) => a.artifact_id)).toContain(deliverable!.artifact_id);
      expect(artifacts.map((a) => a.artifact_id)).not.toContain('art_q3_ebitda_bridge_01');
      const text = await client.fetchArtifactText(deliverable!.artifact_id);
      expect(text.length).toBeGreaterThan(0);
      expect(text).not.toBe(store.getEmbeddedArtifactText());
    } finally {
      close();
    }
  }, 30_000);

  it('a daemon error event ends the turn as an error, not with a canned answer', async () => {
    const conversation = await client.createConversation('Bad attachment');
    const turn = await runTurn(client, {
      conversationId: conversation.conversation_id,
      content: 'Reconcile this',
      attachmentIds: ['att_does_not_exist'],
      modelPreference: 'auto',
    });
    expect(turn.done).toBeUndefined();
    expect(turn.error).toEqual(expect.any(String));
    expect(turn.error).not.toBe('');
  }, 20_000);

  it('cancel in the middle of an answer stops the turn here and at the daemon', async () => {
    const warn = vi.spyOn(console, 'warn');
    const conversation = await client.createConversation('Cancelled turn');
    const calls: string[] = [];
    let handle!: StreamHandle;
    const cancelled = new Promise<void>((resolve) => {
      handle = client.streamChatMessage({
        conversationId: conversation.conversation_id,
        content: 'Write a detailed audit memo on revenue recognition and EBITDA add-backs',
        modelPreference: 'auto',
        onToken: () => {
          calls.push('token');
          if (calls.length === 1) void handle.cancelBackend().then(resolve);
        },
        onDone: () => calls.push('done'),
        onError: (e) => calls.push(`error:${e.message}`),
      });
    });
    await cancelled;
    await new Promise((r) => setTimeout(r, 500));
    expect(calls).toEqual(['token']);
    expect(warn).not.toHaveBeenCalledWith('Failed to signal backend chat cancellation:', expect.anything());
    // The daemon keeps the user's prompt and nothing is left marked as streaming.
    const stored = await client.getConversation(conversation.conversation_id);
    expect(stored.messages.some((m) => m.role === 'user')).toBe(true);
    expect(stored.messages.every((m) => m.metadata?.is_streaming !== true)).toBe(true);
  }, 20_000);

  it('artifacts: every listed deliverable reads by id and serves its content', async () => {
    // A reconciliation turn of its own, so the daemon has deliverables.
    const conversation = await client.createConversation('Deliverables');
    const receipt = await client.uploadAttachment({
      filename: 'ledger.csv',
      contentBase64: Buffer.from(LEDGER_CSV).toString('base64'),
      claimedMime: 'text/csv',
      conversationId: conversation.conversation_id,
    });
    const turn = await runTurn(client, {
      conversationId: conversation.conversation_id,
      content: 'Reconcile the total, write a report and make a slide deck of it',
      attachmentIds: [receiptAttachmentId(receipt)!],
      modelPreference: 'auto',
    });
    expect(turn.done).toBeDefined();
    const artifacts = await client.getArtifacts();
    // The request names a report and a deck: this turn's four files are made.
    const primary = artifacts.find((a) => a.artifact_id === turn.done?.response_spec?.metadata?.artifact_id);
    expect(primary?.task_id).toBeTruthy();
    const made = artifacts.filter((a) => a.task_id === primary!.task_id);
    expect(made.map((a) => a.filename.split('.').pop()).sort()).toEqual(['docx', 'md', 'pdf', 'pptx']);
    expect(artifacts.length).toBeGreaterThan(0);
    expect(ids(artifacts, 'artifact_id')).toEqual(ids(await raw<Array<{ artifact_id: string }>>('/api/artifacts'), 'artifact_id'));
    for (const artifact of artifacts) {
      expect((await client.getArtifact(artifact.artifact_id)).artifact_id).toBe(artifact.artifact_id);
      const reply = await fetch(client.getArtifactContentUrl(artifact.artifact_id));
      expect(reply.ok).toBe(true);
      expect(reply.headers.get('content-type')).not.toContain('application/json');
    }
    const deck = made.find((a) => a.mime_type.includes('presentation'));
    expect(deck).toBeDefined();
    expect((await client.getArtifactSlides(deck!.artifact_id)).slides.length).toBeGreaterThan(0);
    // An unknown deliverable fails the calls, its text included: only an
    // offline sample has the canned workpaper to stand in.
    await expect(client.getArtifact('art_missing')).rejects.toBeInstanceOf(DaemonRequestError);
    await expect(client.fetchArtifactText('art_missing')).rejects.toBeInstanceOf(DaemonRequestError);
  }, 20_000);

  it('model hub: the status reads as a record and a command is answered', async () => {
    const status = await client.getModelHubStatus();
    expect(status.state).toBe((await raw<{ state: string }>('/api/model-hub/status')).state);
    expect(typeof (await client.pauseModelHubDownload())).toBe('boolean');
  });
});

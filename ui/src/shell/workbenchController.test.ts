// The root's state machine against a scripted daemon client: what the refresh
// takes from health, when a turn locks the composer, which messages cancel
// marks, and what survives a refresh without a daemon.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import type { Artifact, ChatStreamDone, Conversation, HealthReport, StreamChatArgs, StreamHandle } from '../daemon';
import { WorkbenchController, type WorkbenchClient, type WorkbenchDeps } from './workbenchController';

const conv = (id: string, extra: Partial<Conversation> = {}): Conversation => ({ conversation_id: id, title: id, messages: [], ...extra });
const artifact = (id: string): Artifact => ({ artifact_id: id, artifact_type: 'PDF', filename: `${id}.pdf`, mime_type: 'application/pdf' });

/** A client whose replies the test sets, and whose calls it can hold open. */
function scriptedClient() {
  const calls: string[] = [];
  const streams: Array<StreamChatArgs & { handle: StreamHandle; cancelled: boolean }> = [];
  let feedOpen = 0;
  const state = {
    health: { status: 'HEALTHY' } as HealthReport,
    conversations: [conv('a', { updated_at: 1 }), conv('b', { updated_at: 2 })],
    artifacts: [artifact('art1')],
    gate: null as Promise<void> | null,
    failUpload: new Set<string>(),
  };
  let created = 0;
  const client: WorkbenchClient = {
    getHealth: vi.fn(async () => {
      calls.push('health');
      if (state.gate) await state.gate;
      return state.health;
    }),
    getModels: vi.fn(async () => [{ model_id: 'm1' }]),
    getConversations: vi.fn(async () => state.conversations.map((c) => ({ ...c, messages: [...c.messages] }))),
    getArtifacts: vi.fn(async () => state.artifacts),
    createConversation: vi.fn(async (title?: string) => {
      calls.push(`create:${title}`);
      if (state.gate) await state.gate;
      return conv(`new${++created}`, { title: title ?? '' });
    }),
    renameConversation: vi.fn(async (id: string, title: string) => conv(id, { title })),
    deleteConversation: vi.fn(async () => true),
    uploadAttachment: vi.fn(async ({ filename }: { filename: string }) => {
      if (state.gate) await state.gate;
      if (state.failUpload.has(filename)) throw new Error('refused');
      return { attachment_id: `att_${filename}` };
    }),
    streamChatMessage: vi.fn((args: StreamChatArgs) => {
      const entry = {
        ...args,
        cancelled: false,
        handle: {
          abort: () => {},
          cancelBackend: async () => {
            entry.cancelled = true;
          },
        },
      };
      streams.push(entry);
      return entry.handle;
    }),
    subscribeEvents: vi.fn(() => {
      feedOpen++;
      return () => {
        feedOpen--;
      };
    }),
    refineChat: vi.fn(async () => ({})),
  };
  return { client, calls, streams, state, feedOpen: () => feedOpen };
}

function makeController(client: WorkbenchClient, extra: Partial<WorkbenchDeps> = {}) {
  const stored: Array<Record<string, unknown>> = [];
  const alerts: string[] = [];
  const controller = new WorkbenchController({
    client,
    storeSetting: (p) => stored.push(p),
    initialLeftCollapsed: false,
    firstLaunchCompleted: true,
    alert: (m) => alerts.push(m),
    now: () => 1_000,
    ...extra,
  });
  return { controller, stored, alerts };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

let errorSpy: MockInstance<Console['error']>;
beforeEach(() => {
  vi.useFakeTimers();
  errorSpy = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  errorSpy.mockRestore();
});

describe('refresh', () => {
  it('loads everything and counts as connected only when the daemon itself answered', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    fake.state.health = { status: 'HEALTHY', simulated: true };
    await controller.refresh();
    let s = controller.getState();
    expect(s.connected).toBe(false);
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(s.selectedId).toBe('b');
    expect(s.artifacts).toHaveLength(1);

    controller.start();
    fake.state.health = { status: 'HEALTHY' };
    await vi.advanceTimersByTimeAsync(4000);
    s = controller.getState();
    expect(s.connected).toBe(true);
    expect(fake.feedOpen()).toBe(1);

    fake.state.health = { status: 'HEALTHY', simulated: true };
    await vi.advanceTimersByTimeAsync(4000);
    expect(controller.getState().connected).toBe(false);
    expect(fake.feedOpen()).toBe(0);
    controller.stop();
  });

  it('changes nothing when the status is anything but "HEALTHY"', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    const before = controller.getState();
    fake.state.health = { status: 'healthy' };
    fake.state.conversations = [conv('z')];
    await controller.refresh();
    expect(controller.getState()).toBe(before);
    expect(fake.client.getModels).toHaveBeenCalledTimes(1);
  });

  it('skips a tick while the previous one is still waiting', async () => {
    const fake = scriptedClient();
    let release!: () => void;
    fake.state.gate = new Promise((r) => (release = r));
    const { controller } = makeController(fake.client);
    controller.start();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fake.calls.filter((c) => c === 'health')).toHaveLength(1);
    fake.state.gate = null;
    release();
    await settle();
    await vi.advanceTimersByTimeAsync(4000);
    expect(fake.calls.filter((c) => c === 'health').length).toBeGreaterThanOrEqual(2);
    controller.stop();
  });
});

describe('a chat turn', () => {
  it('locks from the send on, through engagement creation and uploads, and refuses a second send or a refine', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    let release!: () => void;
    fake.state.gate = new Promise((r) => (release = r));
    const first = controller.sendMessage('First question', [], 'auto');
    expect(controller.getState().executing).toBe(true);
    await controller.sendMessage('Second question', [], 'auto');
    await controller.refineMessage('SHORTER');
    expect(fake.calls.filter((c) => c.startsWith('create'))).toEqual(['create:First question']);
    expect(fake.client.refineChat).not.toHaveBeenCalled();
    fake.state.gate = null;
    release();
    await first;
    expect(fake.streams).toHaveLength(1);
    expect(controller.getState().executing).toBe(true);
  });

  it('titles a new engagement on a character boundary and marks failed uploads', async () => {
    const fake = scriptedClient();
    fake.state.failUpload.add('bad.pdf');
    const { controller } = makeController(fake.client);
    const text = 'a'.repeat(31) + '😀 rest of the prompt';
    await controller.sendMessage(
      text,
      [
        { name: 'good.csv', size: 3, type: 'text/csv', base64: 'YWJj' },
        { name: 'bad.pdf', size: 4, type: 'application/pdf', base64: 'YWJjZA==' },
      ],
      'auto',
    );
    expect(fake.calls).toContain(`create:${'a'.repeat(31)}`);
    expect(fake.streams[0].attachmentIds).toEqual(['att_good.csv']);
    const user = controller.getState().conversations[0].messages[0];
    expect(user.attachments).toEqual([
      { name: 'good.csv', size: 3, type: 'text/csv' },
      { name: 'bad.pdf', size: 4, type: 'application/pdf', upload_failed: true },
    ]);
  });

  it('streams, finishes, reloads and opens the named deliverable', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Make a report', [], 'auto');
    const stream = fake.streams[0];
    expect(stream.conversationId).toBe('b');
    stream.onToken?.('Half', 'Half');
    expect(controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages[1].content).toBe('Half');
    fake.state.artifacts = [artifact('art1'), artifact('art2')];
    const done: ChatStreamDone = {
      accumulated: 'Whole answer',
      is_verified: true,
      response_spec: { metadata: { artifact_result: artifact('art2') } },
    };
    stream.onDone?.(done);
    expect(controller.getState().executing).toBe(false);
    await settle();
    const s = controller.getState();
    expect(s.inspectedArtifact?.artifact_id).toBe('art2');
    expect(s.rightOpen).toBe(true);
    expect(fake.client.getConversations).toHaveBeenCalledTimes(2);
  });

  it('cancels the messages of the turn\'s own engagement even after another was selected', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Long job', [], 'auto');
    fake.streams[0].onToken?.('Partial', 'Partial');
    controller.selectEngagement('a');
    await controller.cancelActiveTask();
    expect(fake.streams[0].cancelled).toBe(true);
    const turnAgent = controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages[1];
    expect(turnAgent.content).toBe('Partial\n\n*(Generation cancelled by user)*');
    expect(turnAgent.metadata).toMatchObject({ is_streaming: false, is_cancelled: true });
    expect(controller.getState().executing).toBe(false);
  });

  it('keeps a turn stopped without a daemon across later refreshes', async () => {
    const fake = scriptedClient();
    fake.state.health = { status: 'HEALTHY', simulated: true };
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Offline question', [], 'auto');
    fake.streams[0].onToken?.('Sample', 'Sample');
    await controller.cancelActiveTask();
    await controller.refresh();
    await controller.refresh();
    const messages = controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages;
    expect(messages.map((m) => m.content)).toEqual(['Offline question', 'Sample\n\n*(Generation cancelled by user)*']);
  });

  it('stops before streaming when cancelled during the uploads, keeping the prompt on screen', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    let release!: () => void;
    fake.state.gate = new Promise((r) => (release = r));
    const pending = controller.sendMessage('Never mind', [{ name: 'big.pdf', size: 9, type: 'application/pdf', base64: '' }], 'auto');
    await controller.cancelActiveTask();
    expect(controller.getState().executing).toBe(true);
    fake.state.gate = null;
    release();
    await pending;
    expect(fake.streams).toHaveLength(0);
    const messages = controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages;
    expect(messages.map((m) => m.content)).toEqual(['Never mind', '*(Generation cancelled by user)*']);
    expect(controller.getState().executing).toBe(false);
  });

  it.each([
    ['after some text', 'So far', 'So far\n\n*(Generation halted: daemon broke)*'],
    ['before any text', '', '⚠️ Error: daemon broke'],
  ])('shows a stream error %s', async (_, received, content) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Q', [], 'auto');
    if (received) fake.streams[0].onToken?.(received, received);
    fake.streams[0].onError?.(new Error('daemon broke'));
    const agent = controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages[1];
    expect(agent.content).toBe(content);
    expect(agent.metadata?.is_error).toBe(true);
  });

  it('alerts when the stream cannot start', async () => {
    const fake = scriptedClient();
    (fake.client.streamChatMessage as ReturnType<typeof vi.fn>).mockImplementation(() => {
      throw new Error('no fetch');
    });
    const { controller, alerts } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Q', [], 'auto');
    expect(alerts).toEqual(['Error starting chat stream: no fetch']);
    expect(controller.getState().executing).toBe(false);
  });
});

describe('engagements and panels', () => {
  it('selects the first remaining engagement after deleting the selected one, and none after the last', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.deleteEngagement('b');
    expect(controller.getState().selectedId).toBe('a');
    await controller.deleteEngagement('a');
    expect(controller.getState().selectedId).toBeNull();
  });

  it('stores the left panel flag on every toggle and the first-launch flag on completion', () => {
    const fake = scriptedClient();
    const { controller, stored } = makeController(fake.client, { firstLaunchCompleted: false });
    expect(controller.getState().onboardingOpen).toBe(true);
    controller.toggleLeft();
    controller.expandLeft();
    controller.expandLeft();
    controller.completeOnboarding();
    expect(stored).toEqual([{ leftPanelCollapsed: true }, { leftPanelCollapsed: false }, { firstLaunchCompleted: true }]);
    expect(controller.getState().onboardingOpen).toBe(false);
  });
});

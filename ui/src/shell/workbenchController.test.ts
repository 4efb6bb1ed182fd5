// The root's state machine against a scripted daemon client and fake timers:
// what the refresh takes from health, when a turn locks the composer, what
// Stop ends, and the races between the daemon's snapshot and the page's own
// turns (each numbered case below is one way a turn used to vanish).
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import type { Artifact, ChatMessage, ChatStreamDone, Conversation, HealthReport, StreamChatArgs, StreamHandle } from '../daemon';
import {
  ASKED_OFFLINE_NOTICE,
  DAEMON_SILENT_NOTICE,
  REFINE_STOPPED_NOTICE,
  STOPPED_BEFORE_SEND_NOTICE,
  WorkbenchController,
  initialWorkbenchState,
  type WorkbenchClient,
  type WorkbenchDeps,
} from './workbenchController';

const conv = (id: string, extra: Partial<Conversation> = {}): Conversation => ({ conversation_id: id, title: id, messages: [], ...extra });
const artifact = (id: string): Artifact => ({ artifact_id: id, artifact_type: 'PDF', filename: `${id}.pdf`, mime_type: 'application/pdf' });
const stored = (id: string, role: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  message_id: id,
  role,
  content,
  timestamp: 1,
  ...extra,
});

const SAMPLE = conv('conv_sample', { title: 'Sample engagement', updated_at: 5 });

/** A call the test holds open; it fails at once when the caller stops it. */
function holdable() {
  let held: Array<{ resolve: () => void }> = [];
  return {
    on: false,
    wait(signal?: AbortSignal): Promise<void> {
      if (!this.on) return Promise.resolve();
      return new Promise<void>((resolve, reject) => {
        held.push({ resolve });
        signal?.addEventListener('abort', () => reject(new Error('stopped')));
      });
    },
    release() {
      this.on = false;
      const all = held;
      held = [];
      for (const h of all) h.resolve();
    },
  };
}

/**
 * A client that plays a daemon which may be away (then the reads that allow
 * it answer with samples), answering, or failing, and whose calls the test
 * can hold open.
 */
function scriptedClient() {
  const calls: string[] = [];
  const streams: Array<StreamChatArgs & { handle: StreamHandle; cancelled: boolean }> = [];
  let feedOpen = 0;
  const state = {
    daemonUp: true,
    health: { status: 'HEALTHY' } as HealthReport,
    conversations: [conv('a', { updated_at: 1 }), conv('b', { updated_at: 2 })],
    artifacts: [artifact('art1')],
    listError: null as string | null,
    /** Only the engagement list fails. */
    conversationsError: null as string | null,
    healthError: null as string | null,
    failUpload: new Set<string>(),
    deleteReply: true,
    cancelError: null as string | null,
  };
  const holds = {
    health: holdable(),
    list: holdable(),
    artifacts: holdable(),
    create: holdable(),
    upload: holdable(),
    refine: holdable(),
  };
  let created = 0;
  const daemonAway = () => new Error('Failed to fetch');
  const client: WorkbenchClient = {
    getHealth: vi.fn(async () => {
      calls.push('health');
      await holds.health.wait();
      if (state.healthError) throw new Error(state.healthError);
      return state.daemonUp ? state.health : { status: 'HEALTHY', simulated: true as const };
    }),
    getModels: vi.fn(async () => [{ model_id: 'm1' }]),
    getConversations: vi.fn(async (options?: { fallback?: boolean }) => {
      calls.push(`list:${options?.fallback === false ? 'strict' : 'fallback'}`);
      await holds.list.wait();
      const error = state.listError ?? state.conversationsError;
      const failure = !state.daemonUp ? daemonAway() : error ? new Error(error) : null;
      if (failure) {
        if (options?.fallback === false) throw failure;
        return [structuredClone(SAMPLE)];
      }
      return structuredClone(state.conversations);
    }),
    getArtifacts: vi.fn(async (_task?: string, options?: { fallback?: boolean }) => {
      const artifacts = state.artifacts;
      await holds.artifacts.wait();
      if (!state.daemonUp || state.listError) {
        if (options?.fallback === false) throw new Error(state.listError ?? 'Failed to fetch');
        return [artifact('art_sample')];
      }
      // The list as it stood when the read began.
      return artifacts;
    }),
    createConversation: vi.fn(async (title?: string, options?: { fallback?: boolean; signal?: AbortSignal }) => {
      calls.push(`create:${title}`);
      await holds.create.wait(options?.signal);
      const made = conv(`new${++created}`, { title: title ?? '' });
      state.conversations = [made, ...state.conversations];
      return made;
    }),
    renameConversation: vi.fn(async (id: string, title: string) => conv(id, { title })),
    deleteConversation: vi.fn(async () => state.deleteReply),
    uploadAttachment: vi.fn(async ({ filename, signal }: { filename: string; signal?: AbortSignal }) => {
      calls.push(`upload:${filename}`);
      await holds.upload.wait(signal);
      if (state.failUpload.has(filename)) throw new Error('refused');
      return { attachment_id: `att_${filename}` };
    }),
    streamChatMessage: vi.fn((args: StreamChatArgs) => {
      const entry = {
        ...args,
        cancelled: false,
        handle: {
          abort: () => {},
          // Like a daemon that takes its time to confirm the cancel.
          cancelBackend: () => {
            entry.cancelled = true;
            return new Promise<void>(() => {});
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
    refineChat: vi.fn(async ({ signal }: { signal?: AbortSignal }) => {
      calls.push('refine');
      await holds.refine.wait(signal);
      return {};
    }),
    // Like the daemon: the answer being written ends, stored as stopped.
    cancelChatStream: vi.fn(async (id: string) => {
      calls.push(`cancel:${id}`);
      if (state.cancelError) throw new Error(state.cancelError);
      state.conversations = state.conversations.map((c) =>
        c.conversation_id === id && c.is_answering
          ? {
              ...c,
              is_answering: false,
              updated_at: (c.updated_at ?? 0) + 1,
              messages: [...c.messages, stored(`stopped_${id}`, 'agent', 'The ledger exceeds', { metadata: { is_cancelled: true } })],
            }
          : c,
      );
      return { success: true };
    }),
  };
  return { client, calls, streams, state, holds, feedOpen: () => feedOpen };
}

function makeController(client: WorkbenchClient, extra: Partial<WorkbenchDeps> = {}) {
  const stored: Array<Record<string, unknown>> = [];
  const alerts: string[] = [];
  let clock = 1_000_000_000;
  const controller = new WorkbenchController({
    client,
    storeSetting: (p) => stored.push(p),
    initialLeftCollapsed: false,
    firstLaunchCompleted: true,
    alert: (m) => alerts.push(m),
    restoreDraft: () => {},
    now: () => (clock += 1000),
    ...extra,
  });
  return { controller, stored, alerts };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

/** The texts of the selected engagement's messages, as the feed draws them. */
function feed(controller: WorkbenchController, id = controller.getState().selectedId): string[] {
  const c = controller.getState().conversations.find((x) => x.conversation_id === id);
  return (c?.messages ?? []).map((m) => `${m.role}:${m.content}`);
}

/** A controller that asked one question and was answered with `accumulated`. */
async function answered(question: string, accumulated: string, extra: Partial<WorkbenchDeps> = {}) {
  const fake = scriptedClient();
  const { controller } = makeController(fake.client, extra);
  await controller.refresh();
  await controller.sendMessage(question, [], 'auto');
  fake.streams[0].onDone?.({ accumulated } as ChatStreamDone);
  return controller;
}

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
    controller.start();
    await settle();
    let s = controller.getState();
    expect(s.connected).toBe(true);
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(s.selectedId).toBe('b');
    expect(s.artifacts).toHaveLength(1);
    expect(s.models).toEqual([{ model_id: 'm1' }]);
    expect(fake.feedOpen()).toBe(1);

    fake.state.daemonUp = false;
    await vi.advanceTimersByTimeAsync(4000);
    s = controller.getState();
    expect(s.connected).toBe(false);
    expect(fake.feedOpen()).toBe(0);
    // Gone after it answered: what it last sent stays, samples never come.
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(s.notice).toBe(DAEMON_SILENT_NOTICE);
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

  it('keeps the held snapshot when the list differs only inside a message', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [conv('a', { messages: [stored('m', 'agent', 'one')] })];
    const { controller } = makeController(fake.client);
    await controller.refresh();
    fake.state.conversations = [conv('a', { messages: [stored('m', 'agent', 'two')] })];
    await controller.refresh();
    expect(feed(controller)).toEqual(['agent:one']);
  });

  it('skips a tick while the previous one is still waiting', async () => {
    const fake = scriptedClient();
    fake.holds.health.on = true;
    const { controller } = makeController(fake.client);
    controller.start();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fake.calls.filter((c) => c === 'health')).toHaveLength(1);
    fake.holds.health.release();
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
    fake.holds.create.on = true;
    const first = controller.sendMessage('First question', [], 'auto');
    expect(controller.getState().executing).toBe(true);
    await controller.sendMessage('Second question', [], 'auto');
    await controller.refineMessage('SHORTER');
    expect(fake.calls.filter((c) => c.startsWith('create'))).toEqual(['create:First question']);
    expect(fake.client.refineChat).not.toHaveBeenCalled();
    fake.holds.create.release();
    await first;
    expect(fake.streams).toHaveLength(1);
    expect(controller.getState().executing).toBe(true);
    expect(controller.getState().selectedId).toBe('new1');
    expect(feed(controller)).toEqual(['user:First question', 'agent:']);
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
    expect(stream.offlineSample).toBe(false);
    stream.onToken?.('Half', 'Half');
    expect(feed(controller)).toEqual(['user:Make a report', 'agent:Half']);
    fake.state.artifacts = [artifact('art1'), artifact('art2')];
    fake.state.conversations = [conv('a'), conv('b', { messages: [stored('d1', 'user', 'Make a report', { timestamp: 2e6 }), stored('d2', 'agent', 'Whole answer', { timestamp: 2e6 })] })];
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
    // The new deliverable is listed at once, not a tick later.
    expect(s.artifacts.map((a) => a.artifact_id)).toEqual(['art1', 'art2']);
    expect(fake.client.getConversations).toHaveBeenCalledTimes(2);
    // The stored copy replaced the page's own, without doubling it.
    expect(feed(controller).map((t) => t.split(':')[0])).toEqual(['user', 'agent']);
    expect(controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages[0].message_id).toBe('d1');
  });

  it('cancels the turn in its own engagement even after another was selected', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Long job', [], 'auto');
    fake.streams[0].onToken?.('Partial', 'Partial');
    controller.selectEngagement('a');
    await controller.cancelActiveTask();
    expect(fake.streams[0].cancelled).toBe(true);
    expect(feed(controller, 'b')).toEqual(['user:Long job', 'agent:Partial\n\n*(Generation cancelled by user)*']);
    expect(controller.getState().executing).toBe(false);
  });

  it('keeps a turn stopped without a daemon across later refreshes, and plays samples only then', async () => {
    const fake = scriptedClient();
    fake.state.daemonUp = false;
    const { controller } = makeController(fake.client);
    await controller.refresh();
    expect(controller.getState().selectedId).toBe('conv_sample');
    await controller.sendMessage('Offline question', [], 'auto');
    expect(fake.streams[0].offlineSample).toBe(true);
    fake.streams[0].onToken?.('Sample', 'Sample');
    await controller.cancelActiveTask();
    await controller.refresh();
    await controller.refresh();
    expect(feed(controller)).toEqual(['user:Offline question', 'agent:Sample\n\n*(Generation cancelled by user)*']);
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

  it('alerts when the stream cannot start, and the turn shows why', async () => {
    const fake = scriptedClient();
    (fake.client.streamChatMessage as ReturnType<typeof vi.fn>).mockImplementation(() => {
      throw new Error('no fetch');
    });
    const { controller, alerts } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Q', [], 'auto');
    expect(alerts).toEqual(['Error starting chat stream: no fetch']);
    expect(controller.getState().executing).toBe(false);
    expect(feed(controller)).toEqual(['user:Q', 'agent:⚠️ Error: no fetch']);
  });
});

// Each row is one way the page used to lose a turn or pass samples off as
// the daemon's, played against the scripted daemon.
describe('races between the snapshot and the page\'s own turns', () => {
  type Fake = ReturnType<typeof scriptedClient>;
  type Ctl = WorkbenchController;
  const cases: Array<{ name: string; run: (fake: Fake, controller: Ctl) => Promise<void> }> = [
    {
      name: '1. the daemon starts after the page: its list replaces the samples and the turn runs where the user sees it',
      run: async (fake, controller) => {
        fake.state.daemonUp = false;
        controller.start();
        await settle();
        expect(controller.getState().selectedId).toBe('conv_sample');
        fake.state.daemonUp = true;
        await vi.advanceTimersByTimeAsync(4000);
        expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
        expect(controller.getState().selectedId).toBe('b');
        await controller.sendMessage('First real question', [], 'auto');
        expect(fake.streams[0].conversationId).toBe('b');
        fake.streams[0].onError?.(new Error('Model not loaded'));
        expect(feed(controller)).toEqual(['user:First real question', 'agent:⚠️ Error: Model not loaded']);
      },
    },
    {
      name: '1b. a daemon that starts with no engagements: the sample is deselected and the first send creates a real one',
      run: async (fake, controller) => {
        fake.state.daemonUp = false;
        controller.start();
        await settle();
        fake.state.daemonUp = true;
        fake.state.conversations = [];
        await vi.advanceTimersByTimeAsync(4000);
        expect(controller.getState().selectedId).toBeNull();
        expect(controller.getState().artifacts).toEqual(fake.state.artifacts);
        await controller.sendMessage('Hello', [], 'auto');
        expect(fake.client.createConversation).toHaveBeenCalledWith('Hello', expect.objectContaining({ fallback: false }));
        expect(fake.streams[0].conversationId).toBe('new1');
        expect(controller.getState().selectedId).toBe('new1');
      },
    },
    {
      name: '1c. a daemon that answers but is not ready yet: the samples leave, nothing else changes',
      run: async (fake, controller) => {
        fake.state.daemonUp = false;
        await controller.refresh();
        expect(controller.getState().artifacts.map((a) => a.artifact_id)).toEqual(['art_sample']);
        controller.inspectArtifact(artifact('art_q3_ebitda_bridge_01'));
        fake.state.daemonUp = true;
        fake.state.health = { status: 'STARTING' };
        await controller.refresh();
        const s = controller.getState();
        expect([s.conversations, s.artifacts, s.selectedId, s.connected]).toEqual([[], [], null, false]);
        expect([s.inspectedArtifact, s.rightOpen]).toEqual([null, false]);
        expect(fake.client.getModels).toHaveBeenCalledTimes(1);
      },
    },
    {
      name: '2. a failed turn the daemon never stored survives refreshes, with the daemon\'s message, until the next turn there',
      run: async (fake, controller) => {
        controller.start();
        await settle();
        await controller.sendMessage('x'.repeat(50), [], 'auto');
        fake.streams[0].onError?.(new Error("Field 'content' is too long"));
        await vi.advanceTimersByTimeAsync(12_000);
        expect(feed(controller)).toEqual([`user:${'x'.repeat(50)}`, "agent:⚠️ Error: Field 'content' is too long"]);
        await controller.sendMessage('Shorter', [], 'auto');
        expect(feed(controller)).toEqual(['user:Shorter', 'agent:']);
      },
    },
    {
      name: '3. the reload after one turn keeps a newer turn sent before it landed',
      run: async (fake, controller) => {
        await controller.refresh();
        await controller.sendMessage('First', [], 'auto');
        fake.state.conversations = [
          conv('a'),
          conv('b', { messages: [stored('d1', 'user', 'First', { timestamp: 2e6 }), stored('d2', 'agent', 'One', { timestamp: 2e6 })] }),
        ];
        fake.holds.list.on = true;
        fake.streams[0].onDone?.({ accumulated: 'One', is_verified: false, message_id: 'd2' } as ChatStreamDone);
        await controller.sendMessage('Second', [], 'auto');
        // The finished turn stays while its stored copy is on the way.
        expect(feed(controller)).toEqual(['user:First', 'agent:One', 'user:Second', 'agent:']);
        fake.streams[1].onToken?.('Two so', 'Two so');
        fake.holds.list.release();
        await settle();
        expect(feed(controller)).toEqual(['user:First', 'agent:One', 'user:Second', 'agent:Two so']);
        expect(controller.getState().executing).toBe(true);
      },
    },
    {
      name: '3b. a refresh begun before the reload lands after it and is dropped',
      run: async (fake, controller) => {
        await controller.refresh();
        await controller.sendMessage('First', [], 'auto');
        fake.holds.list.on = true;
        const staleTick = controller.refresh();
        await settle();
        fake.state.conversations = [
          conv('a'),
          conv('b', { messages: [stored('d1', 'user', 'First', { timestamp: 2e6 }), stored('d2', 'agent', 'One', { timestamp: 2e6 })] }),
        ];
        fake.holds.list.on = false;
        fake.streams[0].onDone?.({ accumulated: 'One', is_verified: false });
        await settle();
        expect(feed(controller)).toEqual(['user:First', 'agent:One']);
        fake.state.conversations = [conv('a'), conv('b')];
        fake.holds.list.release();
        await staleTick;
        expect(feed(controller)).toEqual(['user:First', 'agent:One']);
      },
    },
    {
      name: '4. renaming the engagement while it streams keeps the streaming answer',
      run: async (fake, controller) => {
        await controller.refresh();
        await controller.sendMessage('Question', [], 'auto');
        fake.streams[0].onToken?.('Streaming', 'Streaming');
        await controller.renameEngagement('b', 'Renamed');
        const b = controller.getState().conversations.find((c) => c.conversation_id === 'b')!;
        expect(b.title).toBe('Renamed');
        expect(feed(controller)).toEqual(['user:Question', 'agent:Streaming']);
        await controller.refresh();
        expect(feed(controller)).toEqual(['user:Question', 'agent:Streaming']);
      },
    },
    {
      name: '5a. Stop while the engagement is being created frees the composer at once and says so',
      run: async (fake, controller) => {
        fake.holds.create.on = true;
        const sending = controller.sendMessage('Never created', [], 'auto');
        await settle();
        await controller.cancelActiveTask();
        expect(controller.getState().executing).toBe(false);
        expect(controller.getState().notice).toBe(STOPPED_BEFORE_SEND_NOTICE);
        await sending;
        expect(fake.streams).toHaveLength(0);
      },
    },
    {
      name: '5b. Stop during an upload the daemon never answers ends the turn with the note; nothing is streamed',
      run: async (fake, controller) => {
        await controller.refresh();
        fake.holds.upload.on = true;
        const sending = controller.sendMessage('With file', [{ name: 'big.pdf', size: 9, type: 'application/pdf', base64: '' }], 'auto');
        await settle();
        expect(feed(controller)).toEqual(['user:With file', 'agent:']);
        await controller.cancelActiveTask();
        expect(controller.getState().executing).toBe(false);
        expect(feed(controller)).toEqual(['user:With file', 'agent:*(Generation cancelled by user)*']);
        await sending;
        expect(fake.streams).toHaveLength(0);
      },
    },
    {
      name: '5c. Stop during a refine the daemon never answers',
      run: async (fake, controller) => {
        await controller.refresh();
        fake.holds.refine.on = true;
        const refining = controller.refineMessage('SHORTER');
        await settle();
        expect(controller.getState().executing).toBe(true);
        await controller.cancelActiveTask();
        expect(controller.getState().executing).toBe(false);
        expect(controller.getState().notice).toBe(REFINE_STOPPED_NOTICE);
        await refining;
        expect(controller.getState().notice).toBe(REFINE_STOPPED_NOTICE);
        await controller.sendMessage('Next', [], 'auto');
        expect(fake.streams).toHaveLength(1);
      },
    },
    {
      name: '5d. Stop while the stream runs does not wait for the daemon to confirm the cancel',
      run: async (fake, controller) => {
        await controller.refresh();
        await controller.sendMessage('Question', [], 'auto');
        await controller.cancelActiveTask();
        expect(fake.streams[0].cancelled).toBe(true);
        expect(controller.getState()).toMatchObject({ executing: false, statusLabel: '' });
        expect(feed(controller)).toEqual(['user:Question', 'agent:*(Generation cancelled by user)*']);
      },
    },
    {
      name: '3c. a refresh begun before a delete lands after it and does not bring the engagement back',
      run: async (fake, controller) => {
        await controller.refresh();
        fake.holds.list.on = true;
        const staleTick = controller.refresh();
        await settle();
        await controller.deleteEngagement('a');
        expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b']);
        // The held read answers with the list as it was when it began.
        fake.holds.list.release();
        await staleTick;
        expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b']);
      },
    },
    {
      name: '3d. a sample deliverable list read before the daemon\'s first answer, landing after it, is dropped',
      run: async (fake, controller) => {
        fake.state.daemonUp = false;
        await controller.refresh();
        await controller.sendMessage('Offline question', [], 'auto');
        let answer = (_list: Artifact[]) => {};
        vi.mocked(fake.client.getArtifacts).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
        fake.streams[0].onDone?.({ accumulated: 'Sample answer' } as ChatStreamDone);
        await settle();
        fake.state.daemonUp = true;
        await controller.refresh();
        expect(controller.getState().artifacts.map((a) => a.artifact_id)).toEqual(['art1']);
        answer([artifact('art_sample')]);
        await settle();
        expect(controller.getState().artifacts.map((a) => a.artifact_id)).toEqual(['art1']);
      },
    },
    {
      name: '6. health answers but the list fails: no samples, an error line, and later the last good list stays',
      run: async (fake, controller) => {
        fake.state.listError = 'Server error 500: Internal Server Error';
        await controller.refresh();
        let s = controller.getState();
        expect(s.conversations).toEqual([]);
        expect(s.artifacts).toEqual([]);
        expect(s.notice).toBe('Could not read the deliverable list from the local AI daemon: Server error 500: Internal Server Error');
        expect(fake.calls).toContain('list:strict');
        fake.state.listError = null;
        await controller.refresh();
        expect(controller.getState().notice).toBe('');
        fake.state.listError = 'timed out';
        await controller.refresh();
        s = controller.getState();
        expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
        expect(s.artifacts.map((a) => a.artifact_id)).toEqual(['art1']);
        expect(s.notice).toMatch(/^Could not read the (engagement|deliverable) list from the local AI daemon: timed out$/);
      },
    },
    {
      name: '7. the upload-failed mark stays after the turn ends and the stored copy lists only the received file',
      run: async (fake, controller) => {
        await controller.refresh();
        fake.state.failUpload.add('bad.pdf');
        await controller.sendMessage(
          'Two files',
          [
            { name: 'good.csv', size: 3, type: 'text/csv', base64: 'YWJj' },
            { name: 'bad.pdf', size: 4, type: 'application/pdf', base64: '' },
          ],
          'auto',
        );
        fake.state.conversations = [
          conv('a'),
          conv('b', {
            messages: [
              stored('d1', 'user', 'Two files', { timestamp: 2e6, attachments: [{ name: 'good.csv', size: 3, type: 'text/csv' }] }),
              stored('d2', 'agent', 'Done', { timestamp: 2e6 }),
            ],
          }),
        ];
        fake.streams[0].onDone?.({ accumulated: 'Done', is_verified: false });
        await settle();
        await vi.advanceTimersByTimeAsync(8000);
        const user = controller.getState().conversations.find((c) => c.conversation_id === 'b')!.messages[0];
        expect(user.message_id).toBe('d1');
        expect(user.attachments).toEqual([
          { name: 'good.csv', size: 3, type: 'text/csv' },
          { name: 'bad.pdf', size: 4, type: 'application/pdf', upload_failed: true },
        ]);
      },
    },
    {
      name: '8a. a refused delete keeps the engagement and says so',
      run: async (fake, controller) => {
        await controller.refresh();
        fake.state.deleteReply = false;
        await controller.deleteEngagement('b');
        expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
        expect(controller.getState().selectedId).toBe('b');
        expect(controller.getState().notice).toBe('The local AI daemon did not delete "b".');
      },
    },
    {
      name: '8b. a change of selection during a running tick refreshes right after it',
      run: async (fake, controller) => {
        controller.start();
        await settle();
        fake.holds.health.on = true;
        await vi.advanceTimersByTimeAsync(4000);
        const before = fake.calls.filter((c) => c === 'health').length;
        controller.selectEngagement('a');
        fake.holds.health.release();
        await settle();
        expect(fake.calls.filter((c) => c === 'health').length).toBe(before + 1);
        controller.stop();
      },
    },
    {
      name: '8c. deleting the engagement of a failed turn takes the turn with it',
      run: async (fake, controller) => {
        await controller.refresh();
        await controller.sendMessage('Doomed', [], 'auto');
        fake.streams[0].onError?.(new Error('no'));
        fake.state.conversations = [conv('a')];
        await controller.deleteEngagement('b');
        expect(controller.getState().selectedId).toBe('a');
        fake.state.conversations = [conv('a'), conv('b')];
        await controller.refresh();
        expect(feed(controller, 'b')).toEqual([]);
      },
    },
  ];

  it.each(cases)('$name', async ({ run }) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await run(fake, controller);
    controller.stop();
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

describe('panels, dialogs and the inspector', () => {
  it.each([
    [{ initialLeftCollapsed: false, firstLaunchCompleted: true }, { leftCollapsed: false, onboardingOpen: false }],
    [{ initialLeftCollapsed: true, firstLaunchCompleted: false }, { leftCollapsed: true, onboardingOpen: true }],
  ])('starts closed, disconnected and empty, with the stored flags %o', (flags, shown) => {
    const { controller } = makeController(scriptedClient().client, flags);
    const s = controller.getState();
    expect(s).toEqual(initialWorkbenchState(flags));
    expect(s).toMatchObject(shown);
    // The first screen: no dialog but the first-launch guide, nothing listed,
    // nothing said, and the model left to the daemon.
    expect([s.settingsOpen, s.modelHubOpen, s.paletteOpen, s.rightOpen]).toEqual([false, false, false, false]);
    expect([s.conversations, s.artifacts, s.models]).toEqual([[], [], []]);
    expect([s.notice, s.statusLabel, s.selectedModel]).toEqual(['', '', 'auto']);
  });

  const evidence = { label: 'Row 14', source_document: 'ap_register.csv', excerpt: 'Total;1.300,00' };
  type Steps = (c: WorkbenchController) => void;
  it.each<[string, Steps, Partial<ReturnType<WorkbenchController['getState']>>]>([
    ['the right panel opens and closes', (c) => c.toggleRightOpen(), { rightOpen: true }],
    ['the right panel toggled twice is closed', (c) => (c.toggleRightOpen(), c.toggleRightOpen()), { rightOpen: false }],
    ['maximised', (c) => c.toggleMaximized(), { rightMaximized: true }],
    ['maximised and back', (c) => (c.toggleMaximized(), c.toggleMaximized()), { rightMaximized: false }],
    ['the palette opens', (c) => c.togglePalette(), { paletteOpen: true }],
    ['the palette toggled twice is closed', (c) => (c.togglePalette(), c.togglePalette()), { paletteOpen: false }],
    ['the palette closes', (c) => (c.togglePalette(), c.closePalette()), { paletteOpen: false }],
    ['the model hub toggles', (c) => c.toggleModelHub(), { modelHubOpen: true }],
    ['the model hub toggled twice is closed', (c) => (c.toggleModelHub(), c.toggleModelHub()), { modelHubOpen: false }],
    ['the model hub opens', (c) => c.openModelHub(), { modelHubOpen: true }],
    ['the model hub closes', (c) => (c.openModelHub(), c.closeModelHub()), { modelHubOpen: false }],
    ['settings open', (c) => c.openSettings(), { settingsOpen: true }],
    ['settings close', (c) => (c.openSettings(), c.closeSettings()), { settingsOpen: false }],
    ['palette and settings close together', (c) => (c.togglePalette(), c.openSettings(), c.closePaletteAndSettings()), { paletteOpen: false, settingsOpen: false }],
    ['a model is chosen', (c) => c.selectModel('llama3.1:8b'), { selectedModel: 'llama3.1:8b' }],
    ['a deliverable is inspected', (c) => (c.inspectEvidence(evidence), c.inspectArtifact(artifact('x'))), { inspectedArtifact: artifact('x'), inspectedEvidence: null, rightOpen: true }],
    ['evidence is inspected', (c) => (c.inspectArtifact(artifact('x')), c.inspectEvidence(evidence)), { inspectedArtifact: null, inspectedEvidence: evidence, rightOpen: true }],
    [
      'the inspector closes and un-maximises',
      (c) => (c.inspectEvidence(evidence), c.toggleMaximized(), c.closeInspector()),
      { inspectedArtifact: null, inspectedEvidence: null, rightOpen: false, rightMaximized: false },
    ],
  ])('%s', (_name, steps, expected) => {
    const { controller } = makeController(scriptedClient().client);
    const before = controller.getState();
    let heard = 0;
    const leave = controller.subscribe(() => (heard += 1));
    steps(controller);
    expect(controller.getState()).toEqual({ ...before, ...expected });
    expect(heard).toBeGreaterThan(0);
    // A listener that left hears nothing more.
    leave();
    const count = heard;
    controller.toggleRightOpen();
    expect(heard).toBe(count);
  });

  it('says what each notice says', () => {
    expect(DAEMON_SILENT_NOTICE).toBe('The local AI daemon is not answering; the engagements shown are the last it sent.');
    expect(STOPPED_BEFORE_SEND_NOTICE).toBe('Stopped before the question was sent; it is back in the composer.');
    expect(ASKED_OFFLINE_NOTICE).toBe(
      'The local AI daemon has started. The question answered offline from the built-in samples is back in the composer, to ask the daemon.',
    );
    expect(REFINE_STOPPED_NOTICE).toBe('Refinement stopped.');
  });
});

describe('engagement actions', () => {
  it('a new engagement comes first, selected, with the inspector closed', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.inspectArtifact(artifact('art1'));
    await controller.newEngagement();
    const s = controller.getState();
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['new1', 'b', 'a']);
    expect(s.selectedId).toBe('new1');
    expect(s.inspectedArtifact).toBeNull();
    expect(s.rightOpen).toBe(false);
    expect(s.notice).toBe('');
  });

  it('a new engagement the daemon refuses leaves the list and says why', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    vi.mocked(fake.client.createConversation).mockRejectedValueOnce(new Error('HTTP 507: the disk is full'));
    await controller.newEngagement();
    const s = controller.getState();
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(s.notice).toBe('Could not create a new engagement: HTTP 507: the disk is full');
  });

  it('renames the selected engagement only', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.selectEngagement('a');
    controller.renameSelected('Q3 accruals');
    await settle();
    expect(fake.client.renameConversation).toHaveBeenCalledWith('a', 'Q3 accruals');
    expect(controller.getState().conversations.map((c) => c.title)).toEqual(['b', 'Q3 accruals']);
  });

  it.each([
    ['a failure', () => Promise.reject(new Error('HTTP 500')), 'Could not delete "a": HTTP 500'],
    ['a refusal', () => Promise.resolve(false), 'The local AI daemon did not delete "a".'],
  ])('a delete that meets %s keeps the engagement and says so', async (_name, reply, notice) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    vi.mocked(fake.client.deleteConversation).mockImplementationOnce(reply);
    await controller.deleteEngagement('a');
    expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(controller.getState().notice).toBe(notice);
  });

  it('deleting the engagement of a running turn stops the turn and drops it', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.selectEngagement('a');
    await controller.sendMessage('Tie out the accruals', [], 'auto');
    expect(controller.getState().executing).toBe(true);
    await controller.deleteEngagement('a');
    expect(controller.getState().executing).toBe(false);
    expect(fake.streams[0].cancelled).toBe(true);
    expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b']);
  });

  it('deleting another engagement leaves a running turn alone', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.selectEngagement('a');
    await controller.sendMessage('Tie out the accruals', [], 'auto');
    await controller.deleteEngagement('b');
    expect(controller.getState().executing).toBe(true);
    expect(fake.streams[0].cancelled).toBe(false);
    expect(feed(controller, 'a')).toEqual(['user:Tie out the accruals', 'agent:']);
  });

  it('a refinement reloads the engagement from the daemon and frees the composer', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    const lists = vi.mocked(fake.client.getConversations).mock.calls.length;
    fake.state.conversations = [conv('a'), conv('b', { messages: [stored('r1', 'agent', 'Shorter answer')] })];
    await controller.refineMessage('SHORTER');
    expect(fake.client.refineChat).toHaveBeenCalledWith(expect.objectContaining({ conversationId: 'b', action: 'SHORTER' }));
    expect(vi.mocked(fake.client.getConversations).mock.calls.length).toBe(lists + 1);
    expect(feed(controller)).toEqual(['agent:Shorter answer']);
    expect(controller.getState().executing).toBe(false);
    expect(controller.getState().statusLabel).toBe('');
  });

  it('a refinement that fails says why; none starts while another runs or without an engagement', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refineMessage('SHORTER');
    expect(fake.client.refineChat).not.toHaveBeenCalled();
    await controller.refresh();
    vi.mocked(fake.client.refineChat).mockRejectedValueOnce(new Error('HTTP 409: There is no answer to refine yet'));
    await controller.refineMessage('TABLE');
    expect(controller.getState().notice).toBe('Refinement failed: HTTP 409: There is no answer to refine yet');
    fake.holds.refine.on = true;
    const first = controller.refineMessage('FORMAL');
    expect(controller.getState().statusLabel).toBe('Refining (FORMAL)...');
    expect(controller.getState().notice).toBe('');
    await controller.refineMessage('SIMPLER');
    expect(vi.mocked(fake.client.refineChat).mock.calls.map((c) => c[0].action)).toEqual(['TABLE', 'FORMAL']);
    fake.holds.refine.release();
    await first;
    expect(controller.getState().executing).toBe(false);
  });
});

describe('the refresh loop and the event feed', () => {
  it('shows what the daemon says it is doing, and ignores events without a label', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    controller.start();
    await settle();
    const [onEvent] = vi.mocked(fake.client.subscribeEvents).mock.calls[0] as unknown as [(e: { semantic_label?: string }) => void];
    onEvent({ semantic_label: 'Reading invoices.csv' });
    expect(controller.getState().statusLabel).toBe('Reading invoices.csv');
    onEvent({ semantic_label: '' });
    onEvent({});
    expect(controller.getState().statusLabel).toBe('Reading invoices.csv');
    controller.stop();
  });

  it('opens the feed only while the daemon itself is connected, and closes it when health fails', async () => {
    const fake = scriptedClient();
    fake.state.daemonUp = false;
    const { controller } = makeController(fake.client);
    controller.start();
    await settle();
    // The samples answer: there is no daemon to listen to.
    expect(fake.feedOpen()).toBe(0);
    fake.state.daemonUp = true;
    await vi.advanceTimersByTimeAsync(4000);
    expect(fake.feedOpen()).toBe(1);
    await vi.advanceTimersByTimeAsync(8000);
    expect(fake.client.subscribeEvents).toHaveBeenCalledTimes(1);
    fake.state.healthError = 'Failed to fetch';
    await vi.advanceTimersByTimeAsync(4000);
    expect(controller.getState().connected).toBe(false);
    expect(fake.feedOpen()).toBe(0);
    // What the daemon last sent stays, without a complaint about the lists.
    expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(controller.getState().notice).toBe('');
    controller.stop();
  });

  it('stops polling with the page\'s own timers', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    controller.start();
    await settle();
    controller.stop();
    const before = fake.calls.length;
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fake.calls.length).toBe(before);
  });

  it('stops polling and closes the feed on stop, and resumes once on start', async () => {
    const healthCalls = () => fake.calls.filter((c) => c === 'health').length;
    const fake = scriptedClient();
    const cleared: unknown[] = [];
    const clear = (h: unknown) => {
      cleared.push(h);
      clearInterval(h as ReturnType<typeof setInterval>);
    };
    const { controller } = makeController(fake.client, { clearInterval: clear });
    controller.start();
    await settle();
    const once = healthCalls();
    controller.start();
    await settle();
    expect(healthCalls()).toBe(once);
    expect(fake.feedOpen()).toBe(1);
    const clearedBefore = cleared.length;
    controller.stop();
    expect(cleared).toHaveLength(clearedBefore + 1);
    expect(fake.feedOpen()).toBe(0);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(healthCalls()).toBe(once);
    controller.stop();
    expect(cleared).toHaveLength(clearedBefore + 1);
    controller.start();
    await settle();
    expect(healthCalls()).toBeGreaterThan(once);
    expect(fake.feedOpen()).toBe(1);
    controller.stop();
  });
});

describe('what the user asked is never lost', () => {
  const ledger = { name: 'ledger.csv', size: 9, type: 'text/csv', base64: 'YSxiCjEsMgo=' };

  it.each([
    ['Stop while the engagement is created', (c: WorkbenchController) => c.cancelActiveTask(), STOPPED_BEFORE_SEND_NOTICE],
    ['a refused create', undefined, 'Could not create the engagement for this question: HTTP 507: the disk is full'],
  ])('%s gives the question and its files back to the composer', async (_name, stop, notice) => {
    const fake = scriptedClient();
    const restored: Array<[string, string[]]> = [];
    const { controller } = makeController(fake.client, {
      restoreDraft: (text, files) => restored.push([text, files.map((f) => f.name)]),
    });
    await controller.refresh();
    controller.selectEngagement('a');
    await controller.deleteEngagement('a');
    await controller.deleteEngagement('b');
    if (stop) fake.holds.create.on = true;
    else vi.mocked(fake.client.createConversation).mockRejectedValueOnce(new Error('HTTP 507: the disk is full'));
    const sending = controller.sendMessage('Tie out the March accruals', [ledger], 'auto');
    if (stop) await stop(controller);
    await sending;
    expect(restored).toEqual([['Tie out the March accruals', ['ledger.csv']]]);
    expect(controller.getState().notice).toBe(notice);
    expect(controller.getState().executing).toBe(false);
    expect(fake.client.uploadAttachment).not.toHaveBeenCalled();
  });

  it('Stop once the question is sent keeps it in the feed, not in the composer', async () => {
    const fake = scriptedClient();
    const restoreDraft = vi.fn();
    const { controller } = makeController(fake.client, { restoreDraft });
    await controller.refresh();
    await controller.sendMessage('Long job', [], 'auto');
    await controller.cancelActiveTask();
    expect(restoreDraft).not.toHaveBeenCalled();
    expect(feed(controller)[0]).toBe('user:Long job');
  });

  it.each([
    ['answered', (s: { onDone?: (p: ChatStreamDone) => void }) => s.onDone?.({ accumulated: 'Sample answer' } as ChatStreamDone)],
    ['failed', (s: { onError?: (e: Error) => void }) => s.onError?.(new Error('no daemon'))],
    ['still running', () => {}],
  ])('a question %s offline goes back to the composer when the daemon comes up, and says so', async (_name, end) => {
    const fake = scriptedClient();
    fake.state.daemonUp = false;
    const restored: string[] = [];
    const { controller } = makeController(fake.client, { restoreDraft: (text) => restored.push(text) });
    await controller.refresh();
    await controller.sendMessage('What is owed to Müller GmbH?', [], 'auto');
    end(fake.streams[0]);
    await settle();
    expect(restored).toEqual([]);
    fake.state.daemonUp = true;
    await controller.refresh();
    expect(restored).toEqual(['What is owed to Müller GmbH?']);
    expect(controller.getState().notice).toBe(ASKED_OFFLINE_NOTICE);
    expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    await controller.refresh();
    expect(restored).toHaveLength(1);
  });

  it('a question asked of the daemon is not handed back when it answers', async () => {
    const restoreDraft = vi.fn();
    const controller = await answered('Q', 'A', { restoreDraft });
    await controller.refresh();
    expect(restoreDraft).not.toHaveBeenCalled();
  });

  it.each([
    ['a refused title', new Error("Field 'title' is too long (at most 500 characters)")],
    ['a time-out', new Error('The local AI daemon did not answer PATCH /api/conversations/a within 15 s.')],
  ])('a rename that meets %s keeps the title and says why', async (_name, error) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    vi.mocked(fake.client.renameConversation).mockRejectedValueOnce(error);
    await controller.renameEngagement('a', 'x'.repeat(501));
    expect(controller.getState().conversations.map((c) => c.title)).toEqual(['b', 'a']);
    expect(controller.getState().notice).toBe(`Could not rename "a": ${error.message}`);
    await controller.renameEngagement('a', 'Q3 accruals');
    expect(controller.getState().notice).toBe('');
  });
});

describe('turn outcomes told to screen readers', () => {
  it('tells the finished answer once, not its tokens, and a failure with its reason', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Total?', [], 'auto');
    fake.streams[0].onToken?.('## Tot', '## Tot');
    expect(controller.getState().announcement).toEqual({ text: '', seq: 0 });
    // The done event's text is the answer, whatever the tokens last held.
    fake.streams[0].onDone?.({ accumulated: '## Total\n\n**€1,300.00** across 4 invoices' } as ChatStreamDone);
    expect(controller.getState().announcement).toEqual({ text: 'Answer: Total', seq: 1 });
    await settle();
    await controller.sendMessage('Again', [], 'auto');
    fake.streams[1].onError?.(new Error('The local AI daemon stopped'));
    expect(controller.getState().announcement).toEqual({ text: 'The answer failed: The local AI daemon stopped', seq: 2 });
  });
});

describe('an answer the page did not ask for (asked before a reload)', () => {
  const question = stored('q1', 'user', 'Reconcile these', { timestamp: 10 });
  const answering = (id: string, extra: Partial<Conversation> = {}) =>
    conv(id, { updated_at: 10, is_answering: true, messages: [question], ...extra });

  /** The selected engagement's last message and whether the feed draws it as being written. */
  function lastRow(controller: WorkbenchController) {
    const c = controller.getState().conversations.find((x) => x.conversation_id === controller.getState().selectedId);
    const last = c?.messages[c.messages.length - 1];
    return { role: last?.role, content: last?.content, writing: last?.metadata?.is_streaming === true };
  }

  it('shows the answer as being written with Stop, refuses a second question, and shows the stored answer once done', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [answering('a'), conv('b', { updated_at: 2 })];
    const { controller } = makeController(fake.client);
    controller.start();
    await settle();
    expect(controller.getState().selectedId).toBe('a');
    expect(feed(controller)).toEqual(['user:Reconcile these', 'agent:']);
    expect(lastRow(controller)).toEqual({ role: 'agent', content: '', writing: true });
    expect(controller.getState().answeringHere).toBe(true);
    expect(controller.getState().executing).toBe(false);

    await controller.sendMessage('Again?', [], 'auto');
    expect(fake.streams).toHaveLength(0);
    expect(feed(controller)).toEqual(['user:Reconcile these', 'agent:']);

    // Another engagement is free to be asked.
    controller.selectEngagement('b');
    expect(controller.getState().answeringHere).toBe(false);
    controller.selectEngagement('a');
    expect(controller.getState().answeringHere).toBe(true);

    // Still being written at the next tick: unchanged.
    await vi.advanceTimersByTimeAsync(4000);
    expect(controller.getState().answeringHere).toBe(true);

    fake.state.conversations = [
      conv('a', { updated_at: 11, is_answering: false, messages: [question, stored('r1', 'agent', 'The ledger exceeds the register by 165.01.')] }),
      conv('b', { updated_at: 2 }),
    ];
    await vi.advanceTimersByTimeAsync(4000);
    expect(feed(controller)).toEqual(['user:Reconcile these', 'agent:The ledger exceeds the register by 165.01.']);
    expect(lastRow(controller).writing).toBe(false);
    expect(controller.getState().answeringHere).toBe(false);

    await controller.sendMessage('Now the next one', [], 'auto');
    expect(fake.streams.map((s) => s.conversationId)).toEqual(['a']);
    controller.stop();
  });

  it('shows nothing being written unless the record says so and the question is still unanswered', async () => {
    const cases: Array<[string, Conversation, string[]]> = [
      ['answered, the turn still ending', answering('a', { messages: [question, stored('r1', 'agent', 'Done.')] }), ['user:Reconcile these', 'agent:Done.']],
      ['not answering, the answer lost', conv('a', { is_answering: false, messages: [question] }), ['user:Reconcile these']],
      ['no word from the daemon', conv('a', { messages: [question] }), ['user:Reconcile these']],
      ['answering a refinement', answering('a', { messages: [] }), []],
    ];
    for (const [name, record, rows] of cases) {
      const fake = scriptedClient();
      fake.state.conversations = [record];
      const { controller } = makeController(fake.client);
      await controller.refresh();
      expect(feed(controller), name).toEqual(rows);
      expect(controller.getState().answeringHere, name).toBe(false);
      await controller.cancelActiveTask();
      expect(fake.client.cancelChatStream, name).not.toHaveBeenCalled();
    }
  });

  it('Stop stops it in that engagement and shows what the daemon kept', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [conv('b', { updated_at: 2 }), answering('a', { updated_at: 1 })];
    const { controller } = makeController(fake.client);
    controller.start();
    await settle();
    controller.selectEngagement('a');
    await settle();
    await controller.cancelActiveTask();
    await settle();
    expect(fake.calls.filter((c) => c.startsWith('cancel'))).toEqual(['cancel:a']);
    expect(feed(controller, 'a')).toEqual(['user:Reconcile these', 'agent:The ledger exceeds']);
    expect(controller.getState().answeringHere).toBe(false);
    expect(controller.getState().notice).toBe('');
    controller.stop();
  });

  it('says so when the daemon does not take the Stop, and keeps offering it', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [answering('a')];
    fake.state.cancelError = 'Request timed out';
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.cancelActiveTask();
    await settle();
    expect(controller.getState().notice).toBe('Could not stop the answer being written: Request timed out');
    expect(controller.getState().answeringHere).toBe(true);
    expect(feed(controller)).toEqual(['user:Reconcile these', 'agent:']);
    // The next Stop that holds clears the complaint.
    fake.state.cancelError = null;
    await controller.cancelActiveTask();
    await settle();
    expect(controller.getState().notice).toBe('');
    expect(feed(controller)).toEqual(['user:Reconcile these', 'agent:The ledger exceeds']);
  });

  it('never doubles the page\'s own answer while the daemon says it is writing it', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [conv('a', { updated_at: 1 })];
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Reconcile these', [], 'auto');
    // The daemon stored the question and is writing; the page reads the list meanwhile.
    fake.state.conversations = [answering('a', { messages: [{ ...question, timestamp: 1_000_000 }] })];
    await controller.refresh();
    expect(feed(controller)).toEqual(['user:Reconcile these', 'agent:']);
    expect(controller.getState().executing).toBe(true);
    expect(controller.getState().answeringHere).toBe(false);
    // Stop acts on the page's own stream, not through a second cancel.
    await controller.cancelActiveTask();
    expect(fake.streams[0].cancelled).toBe(true);
    expect(fake.client.cancelChatStream).not.toHaveBeenCalled();
  });
});

describe('a turn and what it leaves on screen', () => {
  it('asks nothing for an empty question', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    const before = controller.getState();
    await controller.sendMessage(' \n\t', [], 'auto');
    expect(controller.getState()).toBe(before);
    expect(fake.streams).toHaveLength(0);
  });

  it('says "Thinking..." from the send on and clears the last complaint', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    vi.mocked(fake.client.renameConversation).mockRejectedValueOnce(new Error('HTTP 500'));
    await controller.renameEngagement('b', 'Q3');
    expect(controller.getState().notice).not.toBe('');
    await controller.sendMessage('Total?', [], 'auto');
    expect(controller.getState()).toMatchObject({ executing: true, statusLabel: 'Thinking...', notice: '' });
  });

  it('asking the same question again shows both turns, the earlier answer not taken for the new one', async () => {
    const fake = scriptedClient();
    const asked = [stored('u1', 'user', 'Total of March invoices?', { timestamp: 1_000_500 }), stored('r1', 'agent', '€1,300.00', { timestamp: 1_000_500 })];
    fake.state.conversations = [conv('b', { updated_at: 2 }), conv('a', { updated_at: 1, messages: asked })];
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.selectEngagement('a');
    await controller.sendMessage('Total of March invoices?', [], 'auto');
    await controller.refresh();
    expect(feed(controller)).toEqual(['user:Total of March invoices?', 'agent:€1,300.00', 'user:Total of March invoices?', 'agent:']);
    expect(controller.getState().executing).toBe(true);
  });

  it('keeps the engagement, with its title and the turn, while the daemon\'s list loses it mid-turn', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [conv('a', { title: 'March close', updated_at: 1, messages: [stored('u0', 'user', 'Earlier')] })];
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Tie out the bank', [], 'auto');
    fake.state.conversations = [];
    await controller.refresh();
    const a = controller.getState().conversations.find((c) => c.conversation_id === 'a');
    expect(a?.title).toBe('March close');
    expect(feed(controller, 'a')).toEqual(['user:Tie out the bank', 'agent:']);
  });

  it('an answer that names no deliverable leaves the inspector closed', async () => {
    const controller = await answered('Total?', 'Total: 4');
    await settle();
    expect(controller.getState()).toMatchObject({ rightOpen: false, inspectedArtifact: null });
  });

  it('an answer with no text at all is told as ready, with nothing made up in the feed', async () => {
    const controller = await answered('Make the deck', '');
    expect(controller.getState().announcement.text).toBe('The answer is ready.');
    expect(feed(controller)).toEqual(['user:Make the deck', 'agent:']);
  });

  it('a turn whose stream could not start is replaced by the next question there', async () => {
    const fake = scriptedClient();
    vi.mocked(fake.client.streamChatMessage).mockImplementationOnce(() => {
      throw new Error('no fetch');
    });
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('First', [], 'auto');
    await controller.sendMessage('Second', [], 'auto');
    expect(feed(controller)).toEqual(['user:Second', 'agent:']);
  });

  type End = 'fail' | 'stop';
  const end = async (fake: ReturnType<typeof scriptedClient>, controller: WorkbenchController, how: End) => {
    if (how === 'fail') fake.streams[fake.streams.length - 1].onError?.(new Error('Model not loaded'));
    else await controller.cancelActiveTask();
  };
  const ended = (text: string, how: End) =>
    how === 'fail' ? [`user:${text}`, 'agent:⚠️ Error: Model not loaded'] : [`user:${text}`, 'agent:*(Generation cancelled by user)*'];

  it.each<[End]>([['fail'], ['stop']])('the next question replaces a turn that ended by %s in its own engagement only', async (how) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('March accruals', [], 'auto');
    await end(fake, controller, how);
    controller.selectEngagement('a');
    await controller.sendMessage('April accruals', [], 'auto');
    await end(fake, controller, how);
    controller.selectEngagement('b');
    await controller.sendMessage('March accruals, again', [], 'auto');
    expect(feed(controller, 'b')).toEqual(['user:March accruals, again', 'agent:']);
    expect(feed(controller, 'a')).toEqual(ended('April accruals', how));
  });

  /** A failed turn in b, and a turn running in a. */
  async function failedHereRunningThere() {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('March accruals', [], 'auto');
    fake.streams[0].onError?.(new Error('Model not loaded'));
    controller.selectEngagement('a');
    await controller.sendMessage('April accruals', [], 'auto');
    return { fake, controller };
  }
  const failedInB = ['user:March accruals', 'agent:⚠️ Error: Model not loaded'];

  it.each<[string, (fake: ReturnType<typeof scriptedClient>, c: WorkbenchController) => Promise<void>, boolean]>([
    ['words arrive in the running turn', async (fake) => void fake.streams[1].onToken?.('So far', 'So far'), true],
    ['the running turn is stopped', async (_fake, c) => c.cancelActiveTask(), false],
    ['the engagement of the failed turn is deleted', async (_fake, c) => c.deleteEngagement('b'), true],
  ])('a failed turn in one engagement and a running one in another: %s', async (_name, act, running) => {
    const { fake, controller } = await failedHereRunningThere();
    await act(fake, controller);
    expect(controller.getState().executing).toBe(running);
    expect(fake.streams[1].cancelled).toBe(!running);
    if (controller.getState().conversations.some((c) => c.conversation_id === 'b')) expect(feed(controller, 'b')).toEqual(failedInB);
  });

  it('deleting the engagement of the running turn stops it, whatever failed elsewhere', async () => {
    const { fake, controller } = await failedHereRunningThere();
    await controller.deleteEngagement('a');
    expect(controller.getState().executing).toBe(false);
    expect(fake.streams[1].cancelled).toBe(true);
    expect(feed(controller, 'b')).toEqual(failedInB);
  });
});

describe('what arrives after Stop is dropped', () => {
  type Late = (s: { onToken?: (d: string, a: string) => void; onDone?: (p: ChatStreamDone) => void; onError?: (e: Error) => void }) => void;
  it.each<[string, Late]>([
    ['words', (s) => s.onToken?.(' and more', 'So far and more')],
    ['the end', (s) => s.onDone?.({ accumulated: 'So far and more' } as ChatStreamDone)],
    ['a failure', (s) => s.onError?.(new Error('The operation was aborted'))],
  ])('%s of a stopped answer touch neither it nor the next turn', async (_name, late) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Reconcile', [], 'auto');
    fake.streams[0].onToken?.('So far', 'So far');
    await controller.cancelActiveTask();
    const stopped = ['user:Reconcile', 'agent:So far\n\n*(Generation cancelled by user)*'];
    late(fake.streams[0]);
    await settle();
    expect(feed(controller)).toEqual(stopped);
    expect(controller.getState().announcement.seq).toBe(0);
    await controller.sendMessage('Reconcile again', [], 'auto');
    late(fake.streams[0]);
    await settle();
    expect(feed(controller)).toEqual(['user:Reconcile again', 'agent:']);
    expect(controller.getState()).toMatchObject({ executing: true, announcement: { text: '', seq: 0 } });
  });

  it('a question asked right after stopping a refinement keeps the composer locked', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    fake.holds.refine.on = true;
    const refining = controller.refineMessage('SHORTER');
    await settle();
    void controller.cancelActiveTask();
    const sending = controller.sendMessage('Next question', [], 'auto');
    await refining;
    await sending;
    expect(controller.getState()).toMatchObject({ executing: true, notice: '' });
    expect(feed(controller)).toEqual(['user:Next question', 'agent:']);
  });

  it('an engagement the daemon makes after Stop is listed, but the question is not sent into it', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [];
    let finish = () => {};
    vi.mocked(fake.client.createConversation).mockImplementationOnce(
      // A daemon that finishes the create although the page gave up on it.
      () => new Promise((resolve) => (finish = () => resolve(conv('new1', { title: 'Tie out' })))),
    );
    const restored: string[] = [];
    const { controller } = makeController(fake.client, { restoreDraft: (text) => restored.push(text) });
    await controller.refresh();
    const sending = controller.sendMessage('Tie out', [{ name: 'bank.csv', size: 3, type: 'text/csv', base64: 'YWJj' }], 'auto');
    await controller.cancelActiveTask();
    // A tick reads the daemon's list with it before its reply arrives.
    fake.state.conversations = [conv('new1', { title: 'Tie out' })];
    await controller.refresh();
    finish();
    await sending;
    expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['new1']);
    expect(feed(controller, 'new1')).toEqual([]);
    expect(fake.client.uploadAttachment).not.toHaveBeenCalled();
    expect(fake.streams).toHaveLength(0);
    expect(restored).toEqual(['Tie out']);
  });
});

describe('a refresh during a slow create', () => {
  type Start = (c: WorkbenchController) => Promise<void>;
  it.each<[string, Start]>([
    ['a new engagement', (c) => c.newEngagement()],
    ['a first question', (c) => c.sendMessage('Tie out', [], 'auto')],
  ])('%s is listed once when the refresh already read it', async (_name, start) => {
    const fake = scriptedClient();
    fake.state.conversations = [];
    let finish = () => {};
    vi.mocked(fake.client.createConversation).mockImplementationOnce(async () => {
      // The daemon has stored it (and one made in another window) and the
      // refresh below reads both; the reply is slow.
      const made = conv('new1', { title: 'Tie out', updated_at: 9 });
      fake.state.conversations = [made, conv('other', { updated_at: 1 })];
      await new Promise<void>((resolve) => (finish = resolve));
      return made;
    });
    const { controller } = makeController(fake.client);
    await controller.refresh();
    const starting = start(controller);
    await settle();
    await controller.refresh();
    finish();
    await starting;
    expect(controller.getState().conversations.map((c) => c.conversation_id)).toEqual(['new1', 'other']);
    expect(controller.getState().selectedId).toBe('new1');
  });
});

describe('reads that fail once the daemon has answered', () => {
  it.each<[string, (fake: ReturnType<typeof scriptedClient>, c: WorkbenchController) => Promise<void>]>([
    [
      'the reload after an answer',
      async (fake) => {
        fake.streams[0].onDone?.({ accumulated: 'One' } as ChatStreamDone);
        await settle();
      },
    ],
    [
      'the reload after a refinement',
      async (fake, c) => {
        fake.streams[0].onDone?.({ accumulated: 'One' } as ChatStreamDone);
        await settle();
        await c.refineMessage('SHORTER');
      },
    ],
  ])('%s keeps what is on screen and never shows samples', async (_name, run) => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('First', [], 'auto');
    fake.state.listError = 'Server error 500';
    await run(fake, controller);
    const s = controller.getState();
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(s.artifacts.map((a) => a.artifact_id)).toEqual(['art1']);
    expect(feed(controller, 'b')).toEqual(['user:First', 'agent:One']);
  });

  it('a failing engagement list is named as such, while the deliverables still load', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    fake.state.conversationsError = 'Server error 500';
    fake.state.artifacts = [artifact('art1'), artifact('art2')];
    await controller.refresh();
    const s = controller.getState();
    expect(s.notice).toBe('Could not read the engagement list from the local AI daemon: Server error 500');
    expect(s.conversations.map((c) => c.conversation_id)).toEqual(['b', 'a']);
    expect(s.artifacts).toHaveLength(2);
  });

  it('no complaint is shown before anything failed', async () => {
    const fake = scriptedClient();
    fake.state.healthError = 'Failed to fetch';
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.newEngagement();
    expect(controller.getState().notice).toBe('');
  });

  it('a deliverable list read before the reload after an answer, landing after it, is dropped', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await controller.sendMessage('Make a report', [], 'auto');
    fake.holds.artifacts.on = true;
    const staleTick = controller.refresh();
    await settle();
    fake.holds.artifacts.on = false;
    fake.state.artifacts = [artifact('art1'), artifact('art2')];
    fake.streams[0].onDone?.({ accumulated: 'Done' } as ChatStreamDone);
    await settle();
    expect(controller.getState().artifacts.map((a) => a.artifact_id)).toEqual(['art1', 'art2']);
    fake.holds.artifacts.release();
    await staleTick;
    expect(controller.getState().artifacts.map((a) => a.artifact_id)).toEqual(['art1', 'art2']);
  });

  it('a refinement shows the rewritten answer even when the list reads the same at a glance', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [conv('b', { updated_at: 2, messages: [stored('r1', 'agent', 'A long answer about accruals')] })];
    const { controller } = makeController(fake.client);
    await controller.refresh();
    // Same record count and time stamp (a coarse clock): only the text changed.
    fake.state.conversations = [conv('b', { updated_at: 2, messages: [stored('r1', 'agent', 'Accruals: 4.')] })];
    await controller.refineMessage('SHORTER');
    expect(feed(controller)).toEqual(['agent:Accruals: 4.']);
  });
});

describe('renames, deletes and the selection', () => {
  it.each<[string, Partial<Conversation>, string, (c: WorkbenchController) => Promise<void>, string]>([
    ['a failed delete', {}, 'HTTP 500', (c) => c.deleteEngagement('a'), 'Could not delete "Untitled Engagement": HTTP 500'],
    ['a failed rename', {}, 'HTTP 500', (c) => c.renameEngagement('a', 'Q3'), 'Could not rename "Untitled Engagement": HTTP 500'],
    ['a delete of one gone meanwhile', {}, 'HTTP 404', (c) => c.deleteEngagement('gone'), 'Could not delete "Untitled Engagement": HTTP 404'],
    ['a rename of one gone meanwhile', {}, 'HTTP 404', (c) => c.renameEngagement('gone', 'Q3'), 'Could not rename "Untitled Engagement": HTTP 404'],
  ])('%s of an engagement without a title names it as untitled', async (_name, extra, error, act, notice) => {
    const fake = scriptedClient();
    fake.state.conversations = [conv('a', { title: '', ...extra })];
    vi.mocked(fake.client.deleteConversation).mockRejectedValueOnce(new Error(error));
    vi.mocked(fake.client.renameConversation).mockRejectedValueOnce(new Error(error));
    const { controller } = makeController(fake.client);
    await controller.refresh();
    await act(controller);
    expect(controller.getState().notice).toBe(notice);
  });

  it('a delete that holds clears the complaint of one that did not', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    vi.mocked(fake.client.deleteConversation).mockRejectedValueOnce(new Error('HTTP 500'));
    await controller.deleteEngagement('a');
    expect(controller.getState().notice).not.toBe('');
    await controller.deleteEngagement('a');
    expect(controller.getState().notice).toBe('');
  });

  it('renames nothing while no engagement is selected', async () => {
    const fake = scriptedClient();
    fake.state.conversations = [];
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.renameSelected('Q3');
    await settle();
    expect(fake.client.renameConversation).not.toHaveBeenCalled();
  });

  it('choosing another engagement closes the inspector', async () => {
    const fake = scriptedClient();
    const { controller } = makeController(fake.client);
    await controller.refresh();
    controller.inspectArtifact(artifact('art1'));
    controller.selectEngagement('a');
    expect(controller.getState()).toMatchObject({ selectedId: 'a', inspectedArtifact: null, rightOpen: false });
  });
});

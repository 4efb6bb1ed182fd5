/**
 * A small daemon for the page's end-to-end tests: a node http server on the
 * daemon's fixed address (127.0.0.1:8765) that speaks the part of the API the
 * workbench uses, keeps its engagements in memory, and lets a test script how
 * it misbehaves: a read that fails, a write that never answers, a chat stream
 * that errs or crawls. Run it only inside a network namespace of its own.
 *
 * API
 * - `startScriptedDaemon(script?)` → `ScriptedDaemon` `{ script, conversations,
 *   artifacts, requests, close() }`. `script` can be changed at any time:
 *   `failReads` (answer 500 to the engagement and deliverable lists),
 *   `hang` (paths whose requests are never answered), `stream` (how a chat
 *   turn answers), `listDelayMs` (hold every engagement-list read).
 * - `storedTurn(conversation, prompt, answer)`: stores a turn as the real
 *   daemon does (the user's message at the start, the answer at the end).
 */
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { DAEMON_HOST, DAEMON_PORT, sleep } from './harness';

export interface Message {
  message_id: string;
  conversation_id: string;
  role: string;
  content: string;
  timestamp: number;
  metadata?: Record<string, unknown>;
}

export interface Engagement {
  conversation_id: string;
  title: string;
  created_at: number;
  updated_at: number;
  messages: Message[];
}

export interface StreamContext {
  body: { conversation_id: string; content: string };
  res: ServerResponse;
  daemon: ScriptedDaemon;
  /** Sends one server-sent event. */
  send(event: string, data: unknown): void;
}

export interface Script {
  failReads: boolean;
  hang: Set<string>;
  listDelayMs: number;
  /** How a chat turn answers; by default it stores the turn and streams a short answer. */
  stream: (ctx: StreamContext) => Promise<void> | void;
}

export interface ScriptedDaemon {
  script: Script;
  conversations: Engagement[];
  artifacts: Array<Record<string, unknown>>;
  requests: string[];
  close(): Promise<void>;
}

let counter = 0;
const newId = (prefix: string) => `${prefix}_${Date.now()}_${++counter}`;
const now = () => Date.now() / 1000;

export function storedTurn(daemon: ScriptedDaemon, conversationId: string, role: string, content: string): Message {
  const conversation = daemon.conversations.find((c) => c.conversation_id === conversationId);
  if (!conversation) throw new Error(`no engagement ${conversationId}`);
  const message = { message_id: newId('msg'), conversation_id: conversationId, role, content, timestamp: now() };
  conversation.messages.push(message);
  conversation.updated_at = now();
  return message;
}

/** The default answer: stores the prompt, streams three words, stores the answer, done. */
export async function answerWith(ctx: StreamContext, words: string[], intervalMs = 20): Promise<void> {
  storedTurn(ctx.daemon, ctx.body.conversation_id, 'user', ctx.body.content);
  let accumulated = '';
  for (const word of words) {
    if (ctx.res.destroyed) return;
    const delta = accumulated ? ` ${word}` : word;
    accumulated += delta;
    ctx.send('token', { delta, accumulated });
    await sleep(intervalMs);
  }
  const stored = storedTurn(ctx.daemon, ctx.body.conversation_id, 'agent', accumulated);
  ctx.send('done', { accumulated, is_verified: false, message_id: stored.message_id, conversation_id: ctx.body.conversation_id });
}

function cors(res: ServerResponse): void {
  res.setHeader('Access-Control-Allow-Origin', '*');
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PATCH, DELETE, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
}

function json(res: ServerResponse, status: number, value: unknown): void {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let text = '';
    req.on('data', (d) => (text += String(d)));
    req.on('end', () => resolve(text));
  });
}

export async function startScriptedDaemon(script: Partial<Script> = {}): Promise<ScriptedDaemon> {
  const daemon: ScriptedDaemon = {
    script: {
      failReads: false,
      hang: new Set(),
      listDelayMs: 0,
      stream: (ctx) => answerWith(ctx, ['Answer', 'from', 'the', 'daemon.']),
      ...script,
    },
    conversations: [],
    artifacts: [],
    requests: [],
    close: async () => undefined,
  };
  const server: Server = createServer(async (req, res) => {
    cors(res);
    const url = new URL(req.url ?? '/', 'http://x');
    const path = url.pathname;
    if (req.method === 'OPTIONS') {
      res.writeHead(204).end();
      return;
    }
    daemon.requests.push(`${req.method} ${path}`);
    const body = await readBody(req);
    if (daemon.script.hang.has(path)) return;
    const s = daemon.script;
    const parts = path.split('/').filter(Boolean);
    if (path === '/api/health') return json(res, 200, { status: 'HEALTHY', service_ready: true });
    if (path === '/api/models') return json(res, 200, [{ model_id: 'scripted-model', status: 'ACTIVE' }]);
    if (path === '/api/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write('event: connected\ndata: {}\n\n');
      return;
    }
    if (path === '/api/model-hub/status') return json(res, 200, { state: 'INSTALLED', overall_percentage: 100 });
    if (path === '/api/conversations' && req.method === 'GET') {
      if (s.listDelayMs > 0) await sleep(s.listDelayMs);
      if (s.failReads) return json(res, 500, { message: 'database is locked' });
      return json(res, 200, daemon.conversations);
    }
    if (path === '/api/conversations' && req.method === 'POST') {
      const title = (JSON.parse(body || '{}') as { title?: string }).title ?? 'New Investigation';
      const created: Engagement = { conversation_id: newId('conv'), title, created_at: now(), updated_at: now(), messages: [] };
      daemon.conversations.unshift(created);
      return json(res, 200, created);
    }
    if (parts[1] === 'conversations' && parts.length === 3) {
      const at = daemon.conversations.findIndex((c) => c.conversation_id === parts[2]);
      if (at < 0) return json(res, 404, { message: 'Conversation not found' });
      if (req.method === 'DELETE') {
        daemon.conversations.splice(at, 1);
        return json(res, 200, { success: true });
      }
      if (req.method === 'PATCH') {
        daemon.conversations[at].title = (JSON.parse(body) as { title: string }).title;
        return json(res, 200, daemon.conversations[at]);
      }
      return json(res, 200, daemon.conversations[at]);
    }
    if (path === '/api/artifacts') {
      if (s.failReads) return json(res, 500, { message: 'database is locked' });
      return json(res, 200, daemon.artifacts);
    }
    if (parts[1] === 'artifacts' && parts[3] === 'content') return json(res, 500, { message: 'The deliverable file is missing on disk' });
    if (path === '/api/attachments') return json(res, 200, { attachment_id: newId('att') });
    if (path === '/api/chat/cancel') return json(res, 200, { success: true });
    if (path === '/api/chat/refine') return json(res, 200, { success: true });
    if (path === '/api/chat/stream') {
      const parsed = JSON.parse(body) as StreamContext['body'];
      await s.stream({
        body: parsed,
        res,
        daemon,
        send: (event, data) => {
          if (!res.headersSent) res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
          res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
        },
      });
      if (!res.writableEnded && !res.destroyed && res.headersSent) res.end();
      return;
    }
    json(res, 404, { message: `No route for ${req.method} ${path}` });
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(DAEMON_PORT, DAEMON_HOST, () => resolve());
  });
  daemon.close = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return daemon;
}

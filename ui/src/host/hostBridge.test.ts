// The host bridge's fall-back order: host first, then the daemon, then the
// browser, with a fake host API and a fake daemon that record every call.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Reply = { status?: number; type?: string; body: string } | 'network-error';

const fake = {
  inHost: false,
  log: [] as string[],
  invoke: new Map<string, (args: Record<string, unknown>) => unknown>(),
  save: (() => null) as (opts: unknown) => unknown,
  open: (() => null) as (opts: unknown) => unknown,
  replies: new Map<string, Reply>(),
};

vi.mock('./core', () => ({
  isHost: () => fake.inHost,
  invoke: async (cmd: string, args: Record<string, unknown>) => {
    const shown = cmd === 'save_export_file' ? { ...args, data: `${(args.data as number[]).length} bytes` } : args;
    fake.log.push(`invoke ${cmd} ${JSON.stringify(shown)}`);
    const handler = fake.invoke.get(cmd);
    if (!handler) throw `not found: ${cmd}`;
    return handler(args);
  },
}));

vi.mock('./dialog', () => ({
  save: async (opts: unknown) => {
    fake.log.push(`save-dialog ${JSON.stringify(opts)}`);
    return fake.save(opts);
  },
  open: async (opts: unknown) => {
    fake.log.push(`open-dialog ${JSON.stringify(opts)}`);
    return fake.open(opts);
  },
}));

const bridge = await import('./hostBridge');

function refuse(message: string) {
  return () => {
    throw message;
  };
}

beforeEach(() => {
  fake.inHost = false;
  fake.log = [];
  fake.invoke = new Map();
  fake.save = () => null;
  fake.open = () => null;
  fake.replies = new Map();
  vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
    const method = init?.method ?? 'GET';
    fake.log.push(`fetch ${method} ${url.replace('http://127.0.0.1:8765', '')}${init?.body ? ` ${String(init.body)}` : ''}`);
    const reply = fake.replies.get(`${method} ${url.replace('http://127.0.0.1:8765', '')}`);
    if (!reply || reply === 'network-error') throw new TypeError('Failed to fetch');
    return new Response(reply.body, { status: reply.status ?? 200, headers: { 'Content-Type': reply.type ?? 'application/octet-stream' } });
  });
  vi.stubGlobal('alert', (text: string) => fake.log.push(`alert ${text}`));
  vi.stubGlobal('prompt', (text: string) => {
    fake.log.push(`prompt ${text}`);
    return '  /home/user/Clients  ';
  });
  URL.createObjectURL = () => 'blob:fake';
  URL.revokeObjectURL = () => {};
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    fake.log.push(`download ${this.download}`);
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('openFileInDefaultApp', () => {
  const cases: {
    name: string;
    inHost: boolean;
    hostOpens: boolean;
    daemon?: Reply;
    artifactId?: string;
    result: boolean;
    log: string[];
  }[] = [
    {
      name: 'host opens the file',
      inHost: true,
      hostOpens: true,
      artifactId: 'a1',
      result: true,
      log: ['invoke open_file_in_default_app {"filePath":"/data/r.pdf"}'],
    },
    {
      name: 'host refuses (a .pptx), the daemon opens it',
      inHost: true,
      hostOpens: false,
      artifactId: 'a1',
      daemon: { type: 'application/json', body: '{"success":true}' },
      result: true,
      log: ['invoke open_file_in_default_app {"filePath":"/data/r.pdf"}', 'fetch POST /api/artifacts/a1/open {}'],
    },
    {
      name: 'host and daemon refuse',
      inHost: true,
      hostOpens: false,
      artifactId: 'a1',
      daemon: { status: 404, type: 'application/json', body: '{"success":false,"message":"gone"}' },
      result: false,
      log: ['invoke open_file_in_default_app {"filePath":"/data/r.pdf"}', 'fetch POST /api/artifacts/a1/open {}'],
    },
    {
      name: 'outside the host: straight to the daemon',
      inHost: false,
      hostOpens: true,
      artifactId: 'a1',
      daemon: { type: 'application/json', body: '{"success":true}' },
      result: true,
      log: ['fetch POST /api/artifacts/a1/open {}'],
    },
    { name: 'outside the host without an id: false at once', inHost: false, hostOpens: true, result: false, log: [] },
    {
      name: 'no daemon',
      inHost: false,
      hostOpens: true,
      artifactId: 'a1',
      daemon: 'network-error',
      result: false,
      log: ['fetch POST /api/artifacts/a1/open {}'],
    },
    {
      name: 'an id cannot steer the request elsewhere',
      inHost: false,
      hostOpens: true,
      artifactId: 'x/../../shutdown?',
      result: false,
      log: ['fetch POST /api/artifacts/x%2F..%2F..%2Fshutdown%3F/open {}'],
    },
  ];
  it.each(cases)('$name', async ({ inHost, hostOpens, daemon, artifactId, result, log }) => {
    fake.inHost = inHost;
    if (hostOpens) fake.invoke.set('open_file_in_default_app', () => null);
    else fake.invoke.set('open_file_in_default_app', refuse("Reading extension '.pptx' is not permitted by policy"));
    if (daemon && artifactId) fake.replies.set(`POST /api/artifacts/${artifactId}/open`, daemon);
    expect(await bridge.openFileInDefaultApp('/data/r.pdf', artifactId)).toBe(result);
    expect(fake.log).toEqual(log);
  });

  it('writes one console error naming the command when the host refuses', async () => {
    fake.inHost = true;
    fake.invoke.set('open_file_in_default_app', refuse('Target must be an existing file'));
    await bridge.openFileInDefaultApp('/data/dir');
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error).mock.calls[0].join(' ')).toMatch(/open_file_in_default_app.*Target must be an existing file/);
  });
});

describe('downloadArtifactFile', () => {
  const url = 'http://127.0.0.1:8765/api/artifacts/a1/content';
  const pdf = { type: 'application/pdf', body: '%PDF-1.4 bytes' };
  const cases: {
    name: string;
    inHost: boolean;
    dialog?: string | null | 'throws';
    copy?: 'ok' | 'refused';
    save?: 'ok' | 'refused';
    content: Reply[];
    filePath?: string;
    fileName?: string;
    result: string | null;
    log: string[];
  }[] = [
    {
      name: 'host copies the file on disk',
      inHost: true,
      dialog: '/home/u/Report.pdf',
      copy: 'ok',
      filePath: '/data/Report.pdf',
      content: [pdf],
      result: '/home/u/Report.pdf',
      log: [
        'save-dialog {"defaultPath":"Report.pdf","filters":[{"name":"Document","extensions":["pdf"]}]}',
        'invoke copy_file_to {"sourcePath":"/data/Report.pdf","destPath":"/home/u/Report.pdf"}',
      ],
    },
    {
      name: 'user cancels the dialog: nothing more',
      inHost: true,
      dialog: null,
      copy: 'ok',
      filePath: '/data/Report.pdf',
      content: [pdf],
      result: null,
      log: ['save-dialog {"defaultPath":"Report.pdf","filters":[{"name":"Document","extensions":["pdf"]}]}'],
    },
    {
      name: 'copy refused: fetched bytes written to the same target',
      inHost: true,
      dialog: '/home/u/Report.pdf',
      copy: 'refused',
      save: 'ok',
      filePath: '/data/Report.pdf',
      content: [pdf],
      result: '/home/u/Report.pdf',
      log: [
        'save-dialog {"defaultPath":"Report.pdf","filters":[{"name":"Document","extensions":["pdf"]}]}',
        'invoke copy_file_to {"sourcePath":"/data/Report.pdf","destPath":"/home/u/Report.pdf"}',
        'fetch GET /api/artifacts/a1/content',
        'invoke save_export_file {"path":"/home/u/Report.pdf","data":"14 bytes"}',
      ],
    },
    {
      name: 'no file path, content 404: host part fails, browser fetches again and shows the message',
      inHost: true,
      dialog: '/home/u/Report.pdf',
      content: [
        { status: 404, type: 'application/json', body: '{"message":"Artifact not found"}' },
        { status: 404, type: 'application/json', body: '{"message":"Artifact not found"}' },
      ],
      result: null,
      log: [
        'save-dialog {"defaultPath":"Report.pdf","filters":[{"name":"Document","extensions":["pdf"]}]}',
        'fetch GET /api/artifacts/a1/content',
        'fetch GET /api/artifacts/a1/content',
        'alert Download failed: Artifact not found',
      ],
    },
    {
      name: '404 without a JSON message: the status',
      inHost: false,
      content: [{ status: 404, type: 'text/html', body: '<h1>nope</h1>' }],
      result: null,
      log: ['fetch GET /api/artifacts/a1/content', 'alert Download failed: HTTP 404'],
    },
    {
      name: 'a JSON error body is never saved by the host',
      inHost: true,
      dialog: '/home/u/Report.pdf',
      save: 'ok',
      content: [
        { type: 'application/json', body: '{"message":"Renderer crashed"}' },
        { type: 'application/json', body: '{"message":"Renderer crashed"}' },
      ],
      result: null,
      log: [
        'save-dialog {"defaultPath":"Report.pdf","filters":[{"name":"Document","extensions":["pdf"]}]}',
        'fetch GET /api/artifacts/a1/content',
        'fetch GET /api/artifacts/a1/content',
        'alert Download failed: Renderer crashed',
      ],
    },
    {
      name: 'a pretty-printed error body without a JSON type is not saved either',
      inHost: false,
      content: [{ type: 'text/plain', body: '{\n  "error": "File missing on disk"\n}' }],
      result: null,
      log: ['fetch GET /api/artifacts/a1/content', 'alert Download failed: File missing on disk'],
    },
    {
      name: 'JSON body without message in the browser',
      inHost: false,
      content: [{ type: 'application/json', body: '{}' }],
      result: null,
      log: ['fetch GET /api/artifacts/a1/content', 'alert Download failed: Server returned an error'],
    },
    {
      name: 'outside the host: browser download',
      inHost: false,
      filePath: '/data/Report.pdf',
      content: [pdf],
      result: 'Report.pdf',
      log: ['fetch GET /api/artifacts/a1/content', 'download Report.pdf'],
    },
    {
      name: 'dialog cannot be shown: bare name never reaches the host, browser download',
      inHost: true,
      dialog: 'throws',
      copy: 'ok',
      filePath: '/data/Report.pdf',
      content: [pdf],
      result: 'Report.pdf',
      log: [
        'save-dialog {"defaultPath":"Report.pdf","filters":[{"name":"Document","extensions":["pdf"]}]}',
        'fetch GET /api/artifacts/a1/content',
        'download Report.pdf',
      ],
    },
    {
      name: 'name without a dot: the filter is the whole name',
      inHost: true,
      dialog: null,
      fileName: 'README',
      content: [pdf],
      result: null,
      log: ['save-dialog {"defaultPath":"README","filters":[{"name":"Document","extensions":["README"]}]}'],
    },
    {
      name: 'write refused: browser download',
      inHost: true,
      dialog: '/etc/Report.exe',
      save: 'refused',
      content: [pdf, pdf],
      fileName: 'Report.exe',
      result: 'Report.exe',
      log: [
        'save-dialog {"defaultPath":"Report.exe","filters":[{"name":"Document","extensions":["exe"]}]}',
        'fetch GET /api/artifacts/a1/content',
        'invoke save_export_file {"path":"/etc/Report.exe","data":"14 bytes"}',
        'fetch GET /api/artifacts/a1/content',
        'download Report.exe',
      ],
    },
  ];
  it.each(cases)('$name', async ({ inHost, dialog, copy, save, content, filePath, fileName, result, log }) => {
    fake.inHost = inHost;
    fake.save = () => {
      if (dialog === 'throws') throw new Error('dialog plug-in unavailable');
      return dialog;
    };
    if (copy === 'ok') fake.invoke.set('copy_file_to', () => null);
    if (copy === 'refused') fake.invoke.set('copy_file_to', refuse('File does not exist: /data/Report.pdf'));
    if (save === 'ok') fake.invoke.set('save_export_file', () => null);
    if (save === 'refused') fake.invoke.set('save_export_file', refuse("Access to executable extension '.exe' is strictly prohibited"));
    const queue = [...content];
    const fetchStub = globalThis.fetch;
    vi.stubGlobal('fetch', async (u: string, init?: RequestInit) => {
      const next = queue.shift();
      if (next) fake.replies.set('GET /api/artifacts/a1/content', next);
      return fetchStub(u, init);
    });
    expect(await bridge.downloadArtifactFile(url, fileName ?? 'Report.pdf', filePath)).toBe(result);
    expect(fake.log).toEqual(log);
  });

  it('writes the fetched bytes exactly', async () => {
    fake.inHost = true;
    fake.save = () => '/home/u/data.bin';
    let written: number[] = [];
    fake.invoke.set('save_export_file', (args) => {
      written = args.data as number[];
      return null;
    });
    const bytes = new Uint8Array([0, 1, 127, 128, 255]);
    vi.stubGlobal('fetch', async () => new Response(bytes, { headers: { 'Content-Type': 'application/octet-stream' } }));
    expect(await bridge.downloadArtifactFile(url, 'data.bin')).toBe('/home/u/data.bin');
    expect(written).toEqual([0, 1, 127, 128, 255]);
  });
});

describe('save dialog extension', () => {
  it.each([
    ['Report.pdf', 'pdf'],
    ['deck.final.pptx', 'pptx'],
    ['README', 'README'],
    ['draft.', 'pdf'],
  ])('%s -> %s', (name, ext) => {
    expect(bridge.saveExtension(name)).toBe(ext);
  });
});

describe('folders and file reading', () => {
  it('pickFolder: host dialog, cancel gives null without a prompt', async () => {
    fake.inHost = true;
    fake.open = () => null;
    expect(await bridge.pickFolder()).toBeNull();
    expect(fake.log).toEqual(['open-dialog {"directory":true,"multiple":false,"title":"Select Workspace Folder"}']);
  });

  it('pickFolder: host dialog answer', async () => {
    fake.inHost = true;
    fake.open = () => '/home/u/Clients';
    expect(await bridge.pickFolder()).toBe('/home/u/Clients');
  });

  it.each([
    ['outside the host', false],
    ['dialog unavailable', true],
  ])('pickFolder %s: browser prompt, trimmed', async (_name, inHost) => {
    fake.inHost = inHost;
    fake.open = () => {
      throw new Error('no dialog');
    };
    expect(await bridge.pickFolder()).toBe('/home/user/Clients');
    expect(fake.log.at(-1)).toBe('prompt Enter absolute local folder path (e.g. C:\\Documents\\Clients):');
  });

  it('openFolderInExplorer: host first, else names the folder', async () => {
    fake.inHost = true;
    fake.invoke.set('open_folder_in_explorer', () => null);
    await bridge.openFolderInExplorer('/home/u');
    expect(fake.log).toEqual(['invoke open_folder_in_explorer {"folderPath":"/home/u"}']);
    fake.log = [];
    fake.invoke.set('open_folder_in_explorer', refuse('Target must be an existing directory'));
    await bridge.openFolderInExplorer('/nope');
    expect(fake.log).toEqual(['invoke open_folder_in_explorer {"folderPath":"/nope"}', 'alert Open source folder: /nope']);
    fake.log = [];
    fake.inHost = false;
    await bridge.openFolderInExplorer('/x');
    expect(fake.log).toEqual(['alert Open source folder: /x']);
  });

  it('file data provider: host commands inside, empty outside, host failures passed on', async () => {
    const provider = bridge.createDefaultFileDataProvider();
    expect(await provider.readTextFile('/a.txt')).toBe('');
    expect(await provider.readBinaryFile('/a.bin')).toEqual(new Uint8Array());
    expect(await provider.scanDirectory('/d')).toEqual([]);
    expect(fake.log).toEqual([]);

    fake.inHost = true;
    fake.invoke.set('read_text_file', () => 'hello');
    fake.invoke.set('read_binary_file', () => [1, 2, 3]);
    fake.invoke.set('scan_directory', () => [{ name: 'a.csv', relative_path: 'a.csv', extension: 'csv', size_bytes: 3, modified_at: 0 }]);
    expect(await provider.readTextFile('/a.txt')).toBe('hello');
    expect(await provider.readBinaryFile('/a.bin')).toEqual(new Uint8Array([1, 2, 3]));
    expect((await provider.scanDirectory('/d'))[0].name).toBe('a.csv');
    expect(fake.log).toEqual([
      'invoke read_text_file {"path":"/a.txt"}',
      'invoke read_binary_file {"path":"/a.bin"}',
      'invoke scan_directory {"dirPath":"/d"}',
    ]);
    fake.invoke.set('read_text_file', refuse('stream did not contain valid UTF-8'));
    await expect(provider.readTextFile('/bad.txt')).rejects.toBe('stream did not contain valid UTF-8');
  });
});

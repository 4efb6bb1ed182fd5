// How the inspector tells a deliverable's kind, and the precedence of each
// use of the kinds.
import { describe, expect, it } from 'vitest';
import {
  applicationName,
  artifactKinds,
  bodyViewer,
  headerIconKind,
  isTextKind,
  readableArtifactText,
  selectionLoad,
  viewToggle,
  type ArtifactKinds,
} from './artifactKinds';

type Kind = keyof ArtifactKinds;

const PPTX_MIME = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';
const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

describe('kind tests', () => {
  // filename, artifact_type, mime_type -> the kinds that pass
  it.each<[string, string, string, Kind[]]>([
    ['deck.pptx', 'REPORT', 'application/octet-stream', ['presentation']],
    ['Deck.PPTX', '', '', ['presentation']],
    ['deck.bin', 'pptx', '', ['presentation']],
    ['deck.bin', '', PPTX_MIME, ['presentation']],
    ['deck.bin', '', 'application/PRESENTATION', []],
    ['memo.docx', '', DOCX_MIME, ['word']],
    ['memo.bin', 'docx', '', ['word']],
    ['Report.PDF', '', '', ['pdf']],
    ['report.bin', 'pdf_report', '', ['pdf']],
    ['ledger.csv', 'CSV', 'text/csv', ['csv']],
    ['ledger.txt', '', 'text/csv', ['csv']],
    ['ledger.txt', '', 'text/CSV', []],
    ['ledger.bin', 'CSV', '', []],
    ['chart.png', 'REPORT', 'image/png', ['image']],
    ['chart.bin', 'IMAGE', '', ['image']],
    ['chart.bin', 'BAR_CHART', '', ['image']],
    ['chart.bin', 'chart', 'text/plain', []],
    ['chart.bin', 'Image', '', []],
    ['photo.png', '', 'IMAGE/png', []],
    ['notes.md', 'REPORT', 'text/markdown', []],
    ['deck.pdf', 'PPTX', 'image/png', ['presentation', 'pdf', 'image']],
    ['table.csv', 'PDF', '', ['pdf', 'csv']],
  ])('%s / %j / %j passes %j', (filename, artifact_type, mime_type, passing) => {
    const kinds = artifactKinds({ filename, artifact_type, mime_type });
    const passed = (Object.keys(kinds) as Kind[]).filter((k) => kinds[k]);
    expect(passed.sort()).toEqual([...passing].sort());
  });
});

function kindsOf(...passing: Kind[]): ArtifactKinds {
  const k: ArtifactKinds = { presentation: false, word: false, pdf: false, csv: false, image: false };
  for (const p of passing) k[p] = true;
  return k;
}

describe('precedence of each use', () => {
  // passing kinds -> header icon, application, load at selection, view toggle, text kind
  it.each<[Kind[], string, string, string, string, boolean]>([
    [[], 'other', 'Default App', 'text', 'formatted-raw', true],
    [['csv'], 'csv', 'Microsoft Excel', 'text', 'formatted-raw', true],
    [['presentation'], 'presentation', 'PowerPoint', 'slides', 'slides-outline', false],
    [['pdf'], 'pdf', 'Adobe Acrobat', 'none', 'none', false],
    [['word'], 'word', 'Microsoft Word', 'none', 'none', false],
    [['image'], 'other', 'Default App', 'none', 'formatted-raw', false],
    [['csv', 'presentation'], 'csv', 'PowerPoint', 'slides', 'slides-outline', true],
    [['csv', 'pdf'], 'csv', 'Adobe Acrobat', 'none', 'none', true],
    [['presentation', 'pdf'], 'presentation', 'Adobe Acrobat', 'slides', 'slides-outline', false],
    [['pdf', 'word'], 'pdf', 'Adobe Acrobat', 'none', 'none', false],
    [['word', 'csv'], 'csv', 'Microsoft Word', 'none', 'none', true],
    [['image', 'csv'], 'csv', 'Microsoft Excel', 'none', 'formatted-raw', true],
    [['image', 'word'], 'word', 'Microsoft Word', 'none', 'none', false],
    [['image', 'presentation'], 'presentation', 'PowerPoint', 'slides', 'slides-outline', false],
  ])('%j', (passing, icon, app, load, toggle, text) => {
    const k = kindsOf(...passing);
    expect(headerIconKind(k)).toBe(icon);
    expect(applicationName(k)).toBe(app);
    expect(selectionLoad(k)).toBe(load);
    expect(viewToggle(k)).toBe(toggle);
    expect(isTextKind(k)).toBe(text);
  });

  // passing kinds, state -> body viewer
  it.each<[Kind[], { loading: boolean; viewMode: 'formatted' | 'raw' | 'slides'; text: string }, string]>([
    [['image'], { loading: true, viewMode: 'formatted', text: '' }, 'loading'],
    [['image', 'pdf', 'presentation'], { loading: false, viewMode: 'slides', text: '' }, 'image'],
    [['image'], { loading: false, viewMode: 'raw', text: 'x' }, 'image'],
    [['pdf', 'presentation'], { loading: false, viewMode: 'slides', text: '' }, 'pdf'],
    [['presentation', 'word'], { loading: false, viewMode: 'slides', text: '' }, 'slides'],
    [['presentation', 'word'], { loading: false, viewMode: 'formatted', text: '' }, 'word'],
    [['presentation'], { loading: false, viewMode: 'formatted', text: '' }, 'formatted'],
    [['word'], { loading: false, viewMode: 'raw', text: 'x' }, 'word'],
    [['csv'], { loading: false, viewMode: 'raw', text: 'a,b' }, 'raw'],
    [['csv'], { loading: false, viewMode: 'raw', text: '' }, 'formatted'],
    [[], { loading: false, viewMode: 'formatted', text: '# x' }, 'formatted'],
    [[], { loading: false, viewMode: 'slides', text: '# x' }, 'formatted'],
  ])('%j in %j shows %s', (passing, state, viewer) => {
    expect(bodyViewer(kindsOf(...passing), state)).toBe(viewer);
  });
});

describe('readable text', () => {
  it.each<[string, string, string]>([
    ['markdown', '# Q3 report\n\nAll good.', '# Q3 report\n\nAll good.'],
    ['a zipped office file', 'PK\u0003\u0004rest', ''],
    ['a PDF', '%PDF-1.4\n...', ''],
    ['an indented JSON error', '{\n  "error": "not found"\n}', ''],
    ['a compact JSON error stays text', '{"error": "not found"}', '{"error": "not found"}'],
    ['a JSON error indented by four spaces stays text', '{\n    "error": 1}', '{\n    "error": 1}'],
    ['"PK" later in the text', 'Report on PK values', 'Report on PK values'],
    ['empty', '', ''],
  ])('%s', (_name, reply, shown) => {
    expect(readableArtifactText(reply)).toBe(shown);
  });
});

// What an answer's markdown should draw, stated from the converter's plain
// output: markdown tables carry the answer-table class and their rows come in
// bodies of sixteen. Shared by the tests that compare a streamed answer with
// the same answer drawn at once.
import { Marked } from 'marked';
import { sanitizeAnswerHtml } from './markdown';

const plain = new Marked({ gfm: true, breaks: true });
const GROUP = 16;

/** The converter's plain HTML with its tables grouped as answers group them. */
export function withAnswerTables(html: string): string {
  return html.replace(/<table>\n<thead>([\s\S]*?)<\/thead>\n(?:<tbody>([\s\S]*?)<\/tbody>)?<\/table>/g, (_, head: string, body?: string) => {
    // Each row is "<tr>\n" ... "\n</tr>\n": a cell never holds a line feed.
    const rows = body?.match(/<tr>\n[\s\S]*?\n<\/tr>\n/g) ?? [];
    let bodies = '';
    for (let i = 0; i < rows.length; i += GROUP) bodies += `<tbody>${rows.slice(i, i + GROUP).join('')}</tbody>`;
    return `<table class="answer-table">\n<thead>${head}</thead>\n${bodies}</table>`;
  });
}

/** The sanitised HTML of `md` converted in one piece, tables grouped as answers group them. */
export function answerHtmlAtOnce(md: string): string {
  return sanitizeAnswerHtml(withAnswerTables(plain.parse(md) as string));
}

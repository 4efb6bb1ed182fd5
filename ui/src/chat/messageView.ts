// How one message of the feed reads: its time label, whether its answer shows
// a calculation card, which answer a refine acts on, and the starter and refine
// choices the feed offers.
import type { RefineAction } from '../daemon';
import type { ChatMessage, ResponseSpec } from './records';

// Formatting through the date itself builds the locale's formatter anew on
// every call, which costs a good part of a millisecond per message row on
// each render of the feed; one formatter serves every row.
let timeOfDay: Intl.DateTimeFormat | null = null;

/** Local time of day, two-digit hour and minute; empty for a missing, zero or unreadable time. */
export function timeLabel(timestamp: unknown): string {
  if (typeof timestamp !== 'number' || !Number.isFinite(timestamp) || timestamp === 0) return '';
  const date = new Date(timestamp * 1000);
  if (Number.isNaN(date.getTime())) return '';
  timeOfDay ??= new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
  return timeOfDay.format(date);
}

/**
 * A list of calculations shows its first; a single object shows only when it
 * carries `variance` or `expected_total`.
 */
export function showsCalculation(responseSpec: ResponseSpec | undefined): boolean {
  const calc: unknown = responseSpec?.calculations;
  if (Array.isArray(calc)) return calc.length > 0;
  if (calc === null || typeof calc !== 'object') return false;
  return 'variance' in calc || 'expected_total' in calc;
}

/**
 * The answer a refine acts on, or null when there is none to refine now.
 * The daemon rewrites the latest answer of the conversation that neither
 * failed nor was stopped and is not itself a rewrite, whichever message the
 * user looked at; so the choices are offered under that answer alone. An
 * answer still being written is not one yet: the choices stay where they
 * were until it ends (the workbench takes no refine while a turn runs).
 */
export function refineTargetId(messages: readonly ChatMessage[]): string | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = messages[i];
    const meta = message.metadata;
    if (message.role === 'user' || meta?.is_error === true || meta?.is_cancelled === true || meta?.refine_action || meta?.is_streaming === true) {
      continue;
    }
    return message.message_id;
  }
  return null;
}

export interface RefineChoice {
  action: RefineAction;
  text: string;
  tooltip: string;
}

export const REFINE_CHOICES: readonly RefineChoice[] = [
  { action: 'SHORTER', text: '✂️ Shorter', tooltip: 'Condense into an executive summary' },
  { action: 'TABLE', text: '📊 Table', tooltip: 'Format into structured data table' },
  { action: 'MORE_DETAILED', text: '🔍 Detailed', tooltip: 'Elaborate with operational details' },
  { action: 'SIMPLER', text: '💡 Simpler', tooltip: 'Explain simply for non-financial audience' },
  { action: 'FORMAL', text: '👔 Formal', tooltip: 'Formal audit-grade memorandum tone' },
  { action: 'EXECUTIVE_SUMMARY', text: '📋 Summary', tooltip: 'Convert to brief executive bullet points' },
  { action: 'REWRITE', text: '🔄 Rewrite', tooltip: 'Rewrite for maximum clarity' },
];

export interface StarterCard {
  icon: 'file-check' | 'activity' | 'file-text' | 'chart-column';
  title: string;
  description: string;
  prompt: string;
}

export const STARTER_CARDS: readonly StarterCard[] = [
  {
    icon: 'file-check',
    title: 'Analyze a document',
    description: 'Inspect an invoice, PDF contract, or dataset with verified page citations.',
    prompt: 'Analyze the attached document and provide key findings with evidence citations.',
  },
  {
    icon: 'activity',
    title: 'Reconcile financial data',
    description: 'Verify expected total vs stated total with mathematical variance breakdown.',
    prompt: ['Reconcile the following accounts payable figures:', 'Subtotal: $1,250.00', 'Tax: $125.00', 'Stated Total: $1,425.00'].join('\n'),
  },
  {
    icon: 'file-text',
    title: 'Create an executive report',
    description: 'Compile an audited business deliverable in verified DOCX, PDF, or PPTX format.',
    prompt: 'Create an executive vendor reconciliation report in PDF format.',
  },
  {
    icon: 'chart-column',
    title: 'Advisory inquiry',
    description: 'Inquire on accounting standards, ASC 606 revenue recognition, or GAAP compliance.',
    prompt: 'Explain how variable consideration and contract modifications are treated under ASC 606.',
  },
];

export interface Playbook {
  icon: string;
  text: string;
  tooltip: string;
  prompt: string;
}

export const PLAYBOOKS: readonly Playbook[] = [
  {
    icon: '⚡',
    text: 'Forensic Reconciliation',
    tooltip: 'Verify invoice subtotals against General Ledger and calculate variance',
    prompt:
      'Reconcile the attached financial invoices and general ledger figures. Verify subtotal, tax rate, and flag any calculation variance with mathematical proof.',
  },
  {
    icon: '📊',
    text: 'EBITDA QofE Bridge',
    tooltip: 'Audit EBITDA adjustments, add-backs, and gross margin integrity',
    prompt:
      'Perform an M&A Quality of Earnings (QofE) bridge review on the target financials. Audit reported EBITDA, identify non-recurring expense add-backs, and flag discrepancies.',
  },
  {
    icon: '🛡️',
    text: 'Contract Risk Audit',
    tooltip: 'Scan agreements for uncapped liability, indemnity, and covenants',
    prompt:
      'Conduct an executive contract risk audit on the attached agreements. Identify uncapped liabilities, indemnification exposures, change-of-control covenants, and termination triggers.',
  },
  {
    icon: '📑',
    text: 'Word Memo (.docx)',
    tooltip: 'Generate formal executive memorandum in Microsoft Word (.docx)',
    prompt: 'Create an executive audit memorandum in DOCX format summarizing all verified findings, tables, and calculations.',
  },
  {
    icon: '📕',
    text: 'PDF Report (.pdf)',
    tooltip: 'Generate formal executive audit brief in Adobe PDF (.pdf)',
    prompt: 'Generate an executive audit and reconciliation report in PDF format with complete provenance citations.',
  },
  {
    icon: '📊',
    text: 'Briefing Deck (.pptx)',
    tooltip: 'Generate 5-slide executive presentation in PowerPoint (.pptx)',
    prompt:
      'Compile an executive presentation slide deck in PPTX format with key findings, financial variance breakdown, and recommendations.',
  },
];

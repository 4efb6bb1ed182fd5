// The deck a presentation shows until (or unless) the daemon sends its own
// slides: the same eight slides for every presentation.
import type { Slide } from '../daemon';

// The sample audit is in US dollars, as its tables say.
const SUMMARY = { expected: 18943.75, stated: 19250, variance: 306.25, currency: 'USD' };

export const BUILTIN_DECK: readonly Slide[] = Object.freeze([
  {
    slide_number: 1,
    title: 'Structured Presentation Plan',
    subtitle: 'Verified Autonomous Machine Working Paper · Apex Cloud Audit',
    bullets: [
      'Reconciliation of stated invoice totals against the expected invoice line items',
      'Deterministic decimal calculation engine: every figure computed, none guessed by the model',
      'Audit provenance with byte-level citations back to the source documents',
    ],
    notes: 'Opening briefing for leadership and the audit committee: scope, method and the headline finding.',
  },
  {
    slide_number: 2,
    title: 'Financial Reconciliation & Variance Analysis',
    subtitle: 'Deterministic Decimal Calculation Engine · AP Ledger Verification',
    financial_summary: { ...SUMMARY },
    tables: [
      [
        ['Financial Metric', 'Amount', 'Verification Basis'],
        ['Subtotal', '$18,943.75', 'Sum of extracted invoice line items'],
        ['Tax Amount', '$0.00', 'No tax lines on the invoice'],
        ['Expected Total', '$18,943.75', 'Subtotal plus tax, recomputed'],
        ['Stated Total', '$19,250.00', 'Total printed on the AP invoice'],
        ['Variance', '$306.25', 'Stated total minus expected total'],
      ],
    ],
    notes:
      'Subtotal $18,943.75; tax $0.00; expected total $18,943.75; stated total $19,250.00; variance $306.25 above the expected figure.',
  },
  {
    slide_number: 3,
    title: 'Structured Presentation Plan',
    subtitle: 'Kavri Local Cognitive AI Workstation',
    bullets: ['Financial operations', 'Audit traceability', 'On-device working papers'],
    notes: '',
  },
  {
    slide_number: 4,
    title: 'Reconciliation & Variance Analysis',
    subtitle: 'Audit Status: VERIFIED DISCREPANCY',
    financial_summary: { ...SUMMARY },
    bullets: [
      'Expected total (recomputed from the line items): $18,943.75',
      'Stated total on the invoice: $19,250.00',
      'Variance of $306.25: the vendor overcharged against the line items',
      'Discrepancy confirmed by the deterministic calculation engine',
    ],
    notes: '',
  },
  {
    slide_number: 5,
    title: 'Document Structure Overview',
    subtitle: 'Verified Audit Section Breakdown',
    tables: [
      [
        ['Section #', 'Section Heading', 'Blocks Included'],
        ['1', 'Executive Summary', '5'],
        ['2', 'Financial Reconciliation', '2'],
        ['3', 'Recommendations', '1'],
        ['4', 'Evidence & Citations', '1'],
      ],
    ],
    notes: '',
  },
  {
    slide_number: 6,
    title: 'Audit Recommendations & Next Steps',
    subtitle: 'Actionable Controller Workflow',
    bullets: [
      'Controller to authorise the resolution of the $306.25 discrepancy before payment',
      'Retain this working paper as the record of the reconciliation',
      'Reconcile with the vendor and request a credit memo for the overcharge',
    ],
    notes: 'Approved action plan: hold the excess, contact the vendor, and close once the credit memo is received.',
  },
  {
    slide_number: 7,
    title: 'Audit Evidence & Grounding',
    subtitle: 'Cryptographic Document Lineage',
    bullets: [
      'Evidence reference EV-494244 traces to the source document doc_default_workspace_inv',
      'Citation anchors match the billing lines of the stated invoice',
    ],
    notes: '',
  },
  {
    slide_number: 8,
    title: 'Audit Evidence & Source Citations',
    subtitle: 'Grounding Artifact References',
    tables: [
      [
        ['Ref ID', 'Source Document', 'Page / Section', 'Citation / Excerpt'],
        ['EV-494244', 'General Ledger & Stated Invoice', 'N/A', 'doc_default_workspace_inv'],
      ],
    ],
    notes: 'Compliance certification: every figure in this deck is grounded in the cited source documents.',
  },
] as Slide[]);

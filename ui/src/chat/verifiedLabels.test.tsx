// Every place of the page that can say "verified", under an answer or a
// deliverable the daemon verified, one it did not, and one it said nothing
// about: the word shows only in the first case, a neutral wording of the same
// place otherwise.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ChatCanvas } from './ChatCanvas';
import { ArtifactInspector, type InspectorClient } from '../inspect/ArtifactInspector';
import { SlideStudio } from '../inspect/SlideStudio';
import type { Artifact, ArtifactValidation, ChatMessage } from '../daemon';

afterEach(cleanup);

type State = 'verified' | 'not verified' | 'no validation';
const STATES: State[] = ['verified', 'not verified', 'no validation'];

function validation(state: State): ArtifactValidation | undefined {
  if (state === 'verified') return { is_valid: true, reason: 'Every stated total agrees with its recomputation' };
  if (state === 'not verified') return { is_valid: false, reason: 'Not every stated figure agrees with its recomputation' };
  return undefined;
}

function deliverable(state: State, over: Partial<Artifact> = {}): Artifact {
  return {
    artifact_id: 'art_memo',
    artifact_type: 'REPORT',
    filename: 'Reconciliation memo.md',
    mime_type: 'text/markdown',
    validation: validation(state),
    ...over,
  };
}

// An answer as the daemon ends a turn: its flag, a calculation, one citation
// and its deliverable.
function answer(state: State): ChatMessage {
  const message: ChatMessage = {
    message_id: 'msg_a',
    role: 'agent',
    content: 'The stated total of **ap_register_eu.csv** is €1,300.00; the lines add up to €1,250.50.',
    metadata: {
      response_spec: {
        calculations: [{ stated_value: 1300, calculated_value: 1250.5, variance: 49.5, currency: 'EUR', is_verified: state === 'verified' }],
        citations: [{ label: 'Row 14', source_document: 'ap_register_eu.csv', excerpt: 'Total;1.300,00' }],
      },
      artifact_result: deliverable(state, { size_bytes: 0 }),
    },
  };
  if (state !== 'no validation') message.is_verified = state === 'verified';
  return message;
}

const client = (text: Promise<string>): InspectorClient => ({
  getArtifactContentUrl: (id) => `http://127.0.0.1:8765/api/artifacts/${id}/content`,
  fetchArtifactText: () => text,
  getArtifactSlides: () => new Promise(() => {}),
});

interface Place {
  place: string;
  read: (state: State) => Promise<string | null> | string | null;
  verified: string | null;
  neutral: string | null;
}

const places: Place[] = [
  {
    place: 'deliverable card',
    read: (state) => {
      render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer(state)] }} />);
      return document.querySelector('.verification-label')!.textContent;
    },
    verified: '100% Offline Airgap Verified',
    neutral: 'Offline deliverable',
  },
  {
    place: 'deliverable card size without a size',
    read: (state) => {
      render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer(state)] }} />);
      return document.querySelector('.artifact-size-label')!.textContent;
    },
    verified: 'Verified Deliverable',
    neutral: 'Size unknown',
  },
  {
    place: 'evidence toggle',
    read: (state) => {
      render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer(state)] }} />);
      return document.querySelector('.evidence-toggle-left')!.textContent;
    },
    verified: '1 verified evidence citation grounded',
    neutral: '1 evidence citation',
  },
  {
    place: 'calculation badge',
    read: (state) => {
      render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer(state)] }} />);
      const badge = document.querySelector('.fin-verified-badge');
      return badge && `${badge.textContent} (${badge.getAttribute('title')})`;
    },
    verified: 'Verified Math (Cryptographically verified by Deterministic Math Engine)',
    neutral: null,
  },
  {
    place: 'answer meta badge',
    read: (state) => {
      render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer(state)] }} />);
      const badge = document.querySelector('.meta-verified-badge');
      return badge && `${badge.textContent} (${badge.getAttribute('title')})`;
    },
    verified: 'Verified Math (Cryptographically verified calculations)',
    neutral: null,
  },
  {
    place: 'inspector, text deliverable',
    read: async (state) => {
      render(<ArtifactInspector artifact={deliverable(state)} evidence={null} client={client(Promise.resolve('# Memo'))} />);
      await screen.findByText('Memo');
      return document.querySelector('.doc-banner-status')!.textContent;
    },
    verified: 'Verified Executive Deliverable',
    neutral: 'Deliverable — not verified',
  },
  {
    place: 'inspector, PDF deliverable',
    read: (state) => {
      const pdf = deliverable(state, { artifact_type: 'PDF', filename: 'memo.pdf', mime_type: 'application/pdf' });
      render(<ArtifactInspector artifact={pdf} evidence={null} client={client(new Promise(() => {}))} />);
      return document.querySelector('.doc-banner-status')!.textContent;
    },
    verified: 'Verified PDF Deliverable (100% Offline Airgap)',
    neutral: 'PDF deliverable — not verified',
  },
  {
    place: 'inspector, Word deliverable',
    read: (state) => {
      const word = deliverable(state, {
        artifact_type: 'DOCX',
        filename: 'memo.docx',
        mime_type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      });
      render(<ArtifactInspector artifact={word} evidence={null} client={client(new Promise(() => {}))} />);
      return document.querySelector('.doc-banner-status')!.textContent;
    },
    verified: 'Verified Microsoft Word (.docx) Deliverable',
    neutral: 'Microsoft Word (.docx) deliverable — not verified',
  },
  {
    place: 'inspector hash of a deliverable without one',
    read: async (state) => {
      render(<ArtifactInspector artifact={deliverable(state)} evidence={null} client={client(Promise.resolve('# Memo'))} />);
      await screen.findByText('Memo');
      return document.querySelector('.doc-banner-hash code')!.textContent;
    },
    verified: 'Verified deterministic compilation',
    neutral: 'No integrity hash',
  },
  {
    place: 'inspector while loading',
    read: (state) => {
      render(<ArtifactInspector artifact={deliverable(state)} evidence={null} client={client(new Promise(() => {}))} />);
      return document.querySelector('.inspector-loading-state')!.textContent;
    },
    verified: 'Loading verified deliverable...',
    neutral: 'Loading deliverable...',
  },
  {
    place: 'slide footer of a deck without a hash',
    read: (state) => {
      const deck = deliverable(state, { artifact_type: 'PPTX', filename: 'deck.pptx' });
      const noop = () => {};
      render(
        <SlideStudio artifact={deck} deck={[{ slide_number: 1, title: 'Q3' }]} slideIndex={0} onNext={noop} onPrevious={noop} onSelectSlide={noop} onOpen={noop} onSave={noop} />,
      );
      return document.querySelector('.slide-footer-meta')!.textContent;
    },
    verified: 'Deterministic Engine: python-pptx · SHA-256: Verified...',
    neutral: 'Deterministic Engine: python-pptx · SHA-256: none...',
  },
];

describe.each(places)('$place', ({ read, verified, neutral }) => {
  it.each(STATES)('%s', async (state) => {
    const shown = await read(state);
    expect(shown).toBe(state === 'verified' ? verified : neutral);
  });
});

describe('check marks beside the words', () => {
  it.each(STATES)('%s: the card and the banner draw their check only for a valid deliverable', async (state) => {
    render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer(state)] }} />);
    expect(document.querySelector('.verification-label svg') !== null).toBe(state === 'verified');
    cleanup();
    render(<ArtifactInspector artifact={deliverable(state)} evidence={null} client={client(Promise.resolve('# Memo'))} />);
    await waitFor(() => expect(document.querySelector('.doc-banner-status')).not.toBeNull());
    expect(document.querySelector('.doc-banner-status svg') !== null).toBe(state === 'verified');
  });

  it('a verified answer whose calculation says it is not verified shows no badge on its card', () => {
    const message = answer('verified');
    const calc = { stated_value: 1200, calculated_value: 700, currency: 'EUR', is_verified: false };
    message.metadata!.response_spec!.calculations = [calc];
    render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [message] }} />);
    expect(document.querySelector('.fin-verified-badge')).toBeNull();
  });

  it('an answer still being written is never said to compile verified data', () => {
    const streaming: ChatMessage = { message_id: 'm', role: 'agent', content: '', metadata: { is_streaming: true } };
    render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [streaming] }} isExecuting executingStatusLabel="" />);
    expect(screen.getByText('Analyzing request & compiling data...')).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/verified/i);
  });
});

it('opens the evidence of an unverified answer without calling it verified', () => {
  render(<ChatCanvas conversation={{ conversation_id: 'c', title: 'T', messages: [answer('not verified')] }} />);
  fireEvent.click(screen.getByText('1 evidence citation'));
  expect(document.querySelector('.evidence-sources-list')!.textContent).not.toMatch(/verified/i);
});

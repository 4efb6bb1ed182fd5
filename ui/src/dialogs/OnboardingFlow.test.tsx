// The first-launch overlay's three steps, its runtime check (one call after
// the other, rows done whatever they yield, READY 600 ms later), and what the
// daemon row says for a real, an unhealthy and a simulated health reply.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { HealthReport, ModelInfo } from '../daemon';
import { OnboardingFlow } from './OnboardingFlow';
import {
  DAEMON_CONNECTED_TEXT,
  DAEMON_NOT_READY_TEXT,
  DAEMON_UNREACHABLE_TEXT,
  READY_DELAY_MS,
} from './runtimeCheck';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup() {
  const health = deferred<HealthReport>();
  const models = deferred<ModelInfo[]>();
  const client = { getHealth: vi.fn(() => health.promise), getModels: vi.fn(() => models.promise) };
  const onComplete = vi.fn();
  const view = render(<OnboardingFlow onComplete={onComplete} client={client} />);
  return { health, models, client, onComplete, view };
}

const rows = () =>
  [...document.querySelectorAll('.runtime-step-item')].map((row) => [
    row.className,
    row.querySelector('.step-desc span')!.textContent,
    row.querySelector('.step-icon svg') ? 'check' : row.querySelector('.step-icon')!.textContent,
  ]);
const activeMarks = () => [...document.querySelectorAll('.onboarding-steps-indicator > .active')].map((m) => m.textContent);

describe('steps', () => {
  it('greets, checks one call after the other, and hands over', async () => {
    vi.useFakeTimers();
    const { health, models, client, onComplete } = setup();
    expect(screen.getByText('Welcome to Kavri')).toBeTruthy();
    expect(activeMarks()).toEqual(['1']);
    expect(client.getHealth).not.toHaveBeenCalled(); // nothing runs before Get Started
    const learn = screen.getByText('Learn More') as HTMLAnchorElement;
    expect([learn.href, learn.target, learn.rel]).toEqual(['http://127.0.0.1:8080/docs.html', '_blank', 'noreferrer']);

    fireEvent.click(screen.getByText('Get Started'));
    expect(screen.getByText('Initializing Kavri Runtime')).toBeTruthy();
    expect(activeMarks()).toEqual(['2']);
    expect(rows()).toEqual([
      ['runtime-step-item active', 'Connecting to service...', '•'],
      ['runtime-step-item pending', 'Detecting Ollama/Gemma runtime...', '•'],
    ]);
    expect(client.getModels).not.toHaveBeenCalled(); // not before health settled

    await act(async () => health.resolve({ status: 'HEALTHY' }));
    expect(client.getModels).toHaveBeenCalledTimes(1);
    expect(rows()).toEqual([
      ['runtime-step-item done', DAEMON_CONNECTED_TEXT, 'check'],
      ['runtime-step-item pending', 'Detecting Ollama/Gemma runtime...', '•'],
    ]);

    await act(async () => models.resolve([]));
    expect(rows()[1]).toEqual(['runtime-step-item done', 'Local inference engine ready', 'check']);
    await act(async () => vi.advanceTimersByTimeAsync(READY_DELAY_MS - 1));
    expect(screen.queryByText('Kavri is Ready')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText('Kavri is Ready')).toBeTruthy();
    expect(activeMarks()).toEqual(['3']);
    expect(onComplete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Enter Financial Workbench'));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('cannot be dismissed early', () => {
    const { onComplete } = setup();
    fireEvent.click(document.querySelector('.onboarding-overlay')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByText('Welcome to Kavri')).toBeTruthy();
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('draws nothing when closed', () => {
    const client = { getHealth: vi.fn(), getModels: vi.fn() };
    render(<OnboardingFlow isOpen={false} onComplete={() => undefined} client={client} />);
    expect(document.querySelector('.onboarding-overlay')).toBeNull();
  });
});

describe('daemon row', () => {
  const cases: { name: string; settle: (h: ReturnType<typeof deferred<HealthReport>>) => void; text: string }[] = [
    { name: 'the daemon answers healthy', settle: (h) => h.resolve({ status: 'HEALTHY' }), text: DAEMON_CONNECTED_TEXT },
    { name: 'only the simulated report came back', settle: (h) => h.resolve({ status: 'HEALTHY', simulated: true }), text: DAEMON_UNREACHABLE_TEXT },
    { name: 'the daemon answers but is not ready', settle: (h) => h.resolve({ status: 'STARTING' }), text: DAEMON_NOT_READY_TEXT },
    { name: 'the call fails', settle: (h) => h.reject(new Error('Failed to fetch')), text: DAEMON_UNREACHABLE_TEXT },
  ];
  it.each(cases)('$name', async ({ settle, text }) => {
    vi.useFakeTimers();
    const { health, models } = setup();
    fireEvent.click(screen.getByText('Get Started'));
    await act(async () => settle(health));
    expect(rows()[0]).toEqual(['runtime-step-item done', text, 'check']);
    // The setup goes on whatever the daemon said, and whatever the models call does.
    await act(async () => models.reject(new Error('boom')));
    await act(async () => vi.advanceTimersByTimeAsync(READY_DELAY_MS));
    expect(screen.getByText('Kavri is Ready')).toBeTruthy();
  });
});

it('reports nothing after it went away mid-check', async () => {
  vi.useFakeTimers();
  const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const { health, models, client, view } = setup();
  fireEvent.click(screen.getByText('Get Started'));
  view.unmount();
  await act(async () => health.resolve({ status: 'HEALTHY' }));
  await act(async () => models.resolve([]));
  await act(async () => vi.advanceTimersByTimeAsync(READY_DELAY_MS));
  expect(client.getModels).not.toHaveBeenCalled();
  expect(errors).not.toHaveBeenCalled();
  errors.mockRestore();
});

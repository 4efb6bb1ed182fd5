// The hub dialog as the user meets it: the progress card for each kind of
// status, the rollback question, the install button's busy state, and the
// poll that runs only while the dialog is open.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ModelHubStatus } from '../daemon';
import { ModelHubModal, ROLLBACK_QUESTION } from './ModelHubModal';
import { MODEL_HUB_POLL_MS, ModelHubService, type ModelHubTransport } from './modelHubService';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function makeService(initial: ModelHubStatus | null) {
  let next = initial;
  const transport = {
    getModelHubStatus: vi.fn(async () => {
      if (next === null) throw new Error('no daemon');
      return next;
    }),
    startModelHubDownload: vi.fn(async () => true),
    pauseModelHubDownload: vi.fn(async () => true),
    resumeModelHubDownload: vi.fn(async () => true),
    rollbackModelHub: vi.fn(async () => true),
  } satisfies ModelHubTransport;
  const service = new ModelHubService({ transport });
  return { service, transport, set: (s: ModelHubStatus | null) => (next = s) };
}

async function openWith(status: ModelHubStatus | null) {
  const made = makeService(status);
  const onClose = vi.fn();
  const view = render(<ModelHubModal isOpen onClose={onClose} service={made.service} />);
  await act(async () => {});
  return { ...made, onClose, view };
}

const card = () => document.querySelector('.model-hub-progress-card') as HTMLElement | null;

describe('progress card', () => {
  const cases: {
    name: string;
    status: ModelHubStatus;
    title: string | null;
    buttons: string[];
    bytes?: string;
    percent?: string;
    failure?: string;
    components?: string[];
  }[] = [
    {
      name: 'a download at 42.5 %',
      status: {
        state: 'DOWNLOADING',
        overall_percentage: 42.5,
        total_downloaded_bytes: 2576980377,
        total_package_bytes: 8589934591,
        current_component: 'Kavri Financial Specialist Weights',
        components_progress: {
          base: { name: 'General Foundation Model', status: 'VERIFIED', percentage: 100 },
          weights: { name: 'Kavri Financial Specialist Weights', status: 'DOWNLOADING', percentage: 37.6 },
        },
      },
      title: 'Downloading Kavri Neural Pack',
      buttons: ['Pause'],
      bytes: '2457.6 MB / 8192.0 MB',
      percent: '42.5%',
      components: ['General Foundation Model✓ Verified', 'Kavri Financial Specialist Weights38%'],
    },
    { name: 'paused', status: { state: 'PAUSED', overall_percentage: 61 }, title: 'Download Paused', buttons: ['Resume'], percent: '61.0%' },
    { name: 'staging', status: { state: 'STAGING' }, title: 'Verifying Integrity...', buttons: [], components: [] },
    {
      name: 'corrupted with no message',
      status: { state: 'CORRUPTED', overall_percentage: 100 },
      title: 'Verification Failed',
      buttons: [],
      failure:
        'VERIFICATION FAILED: The downloaded artifact does not match the signed manifest. The model was NOT activated.',
    },
    {
      name: 'failed with the daemon message',
      status: { state: 'FAILED', error_message: 'Download of weights refused: HTTP 404' },
      title: 'Verification Failed',
      buttons: [],
      failure: 'VERIFICATION FAILED: Download of weights refused: HTTP 404',
    },
    { name: 'installed', status: { state: 'INSTALLED', active_version: '2.0.0' }, title: null, buttons: [] },
  ];

  it.each(cases)('$name', async ({ status, title, buttons, bytes, percent, failure, components }) => {
    await openWith(status);
    const c = card();
    if (title === null) {
      expect(c).toBeNull();
      return;
    }
    expect(c).not.toBeNull();
    expect(within(c!).getByText(title)).toBeTruthy();
    expect(within(c!).queryAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    if (bytes) expect(c!.querySelector('.model-hub-progress-bytes')!.textContent).toBe(bytes);
    if (percent) expect(c!.querySelector('.model-hub-progress-percent')!.textContent).toBe(percent);
    const box = c!.querySelector('.model-hub-failure-box');
    expect(box?.textContent ?? undefined).toBe(failure);
    const bar = c!.querySelector('.model-hub-progress-bar') as HTMLElement;
    expect(bar.style.background).toContain(failure ? 'rgb(239, 68, 68)' : 'linear-gradient');
    if (components) expect([...c!.querySelectorAll('.model-hub-component-line')].map((l) => l.textContent)).toEqual(components);
  });

  it('turns the install button into a disabled "Downloading..." while downloading', async () => {
    await openWith({ state: 'DOWNLOADING', overall_percentage: 5 });
    fireEvent.click(screen.getByText('Available Packages'));
    const button = screen.getByText('Downloading...') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
  });

  it('shows the built-in installed status without a daemon', async () => {
    await openWith(null);
    expect(card()).toBeNull();
    expect(screen.getByText(/^Version: 1\.0\.0 ·/)).toBeTruthy();
  });

  it('sends pause and resume from the card', async () => {
    const { transport, set, service } = await openWith({ state: 'DOWNLOADING' });
    fireEvent.click(screen.getByText('Pause'));
    expect(transport.pauseModelHubDownload).toHaveBeenCalledTimes(1);
    set({ state: 'PAUSED' });
    await act(async () => void (await service.getStatus()));
    fireEvent.click(screen.getByText('Resume'));
    expect(transport.resumeModelHubDownload).toHaveBeenCalledTimes(1);
  });
});

describe('rollback', () => {
  it('sends nothing when the question is declined', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { transport } = await openWith({ state: 'INSTALLED' });
    await act(async () => fireEvent.click(screen.getByText('Rollback to Previous')));
    expect(confirm).toHaveBeenCalledWith(ROLLBACK_QUESTION);
    expect(transport.rollbackModelHub).not.toHaveBeenCalled();
    expect((screen.getByText('Rollback to Previous') as HTMLButtonElement).disabled).toBe(false);
  });

  it('sends one request when confirmed and stays disabled until the reply', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const { transport } = await openWith({ state: 'INSTALLED' });
    const reply = deferred<boolean>();
    transport.rollbackModelHub.mockImplementationOnce(() => reply.promise);
    const button = screen.getByText('Rollback to Previous') as HTMLButtonElement;
    await act(async () => fireEvent.click(button));
    expect(transport.rollbackModelHub).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    await act(async () => reply.resolve(false));
    expect(button.disabled).toBe(false);
  });
});

describe('install', () => {
  it('is busy while the command runs and shows no result', async () => {
    const { transport } = await openWith({ state: 'NOT_INSTALLED' });
    fireEvent.click(screen.getByText('Available Packages'));
    const reply = deferred<boolean>();
    transport.startModelHubDownload.mockImplementationOnce(() => reply.promise);
    const button = screen.getByText('Install / Download') as HTMLButtonElement;
    await act(async () => fireEvent.click(button));
    expect(button.disabled).toBe(true);
    await act(async () => reply.resolve(true));
    expect(button.disabled).toBe(false);
    expect(transport.startModelHubDownload).toHaveBeenCalledTimes(1);
  });
});

describe('open, close, reopen', () => {
  it('polls only while open and reopens on the tab and status it showed last', async () => {
    vi.useFakeTimers();
    const made = makeService({ state: 'DOWNLOADING', overall_percentage: 20 });
    const onClose = vi.fn();
    const { rerender } = render(<ModelHubModal isOpen onClose={onClose} service={made.service} />);
    await act(async () => {});
    expect(made.transport.getModelHubStatus).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Updates & Releases'));
    made.set({ state: 'DOWNLOADING', overall_percentage: 30 });
    await act(async () => vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS));
    expect(made.transport.getModelHubStatus).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.model-hub-progress-percent')!.textContent).toBe('30.0%');

    rerender(<ModelHubModal isOpen={false} onClose={onClose} service={made.service} />);
    expect(document.querySelector('.settings-modal-overlay')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(5 * MODEL_HUB_POLL_MS));
    expect(made.transport.getModelHubStatus).toHaveBeenCalledTimes(2);
    expect(made.service.pollInterval).toBeNull();

    // The reply to the reopening read is held back: what shows at once is the last status.
    const reply = deferred<ModelHubStatus>();
    made.transport.getModelHubStatus.mockImplementationOnce(() => reply.promise);
    rerender(<ModelHubModal isOpen onClose={onClose} service={made.service} />);
    expect(document.querySelector('.model-hub-updates')).not.toBeNull();
    expect(document.querySelector('.model-hub-progress-percent')!.textContent).toBe('30.0%');
    await act(async () => reply.resolve({ state: 'PAUSED', overall_percentage: 31 }));
    expect(document.querySelector('.model-hub-progress-percent')!.textContent).toBe('31.0%');
  });

  it('closes from the close button, the footer and the backdrop, but not from the card', async () => {
    const { onClose } = await openWith({ state: 'INSTALLED' });
    fireEvent.click(screen.getByText('Kavri Neural Pack'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText('Close Model Hub'));
    fireEvent.click(screen.getByText('Close'));
    fireEvent.click(document.querySelector('.settings-modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

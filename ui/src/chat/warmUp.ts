// The first answer of a session would otherwise pay, in the tasks that draw
// its first words, for work done once per page: compiling the markdown
// converter's and the sanitiser's patterns, and the locale's time format.
// Once the page has come up, each of these runs once on a sample, in idle
// time and a step per task, so the warming itself never holds the page up.
import { markdownWarmUpSteps } from './markdown';
import { timeLabel } from './messageView';

/** Runs `work` when the page is idle, or shortly after where the browser cannot tell. */
function whenIdle(work: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => work(), { timeout: 2000 });
  else setTimeout(work, 300);
}

export function warmUpAnswers(): void {
  const steps = [...markdownWarmUpSteps(), () => void timeLabel(Date.now() / 1000)];
  const next = () => {
    const step = steps.shift();
    if (!step) return;
    step();
    whenIdle(next);
  };
  whenIdle(next);
}

// `OnboardingFlow`, the first-launch overlay: a welcome, a short check of the
// local daemon and its models, and the hand-over to the workbench. Its three
// steps only go forward and it cannot be dismissed early; the root decides
// whether it shows and stores the completion, the overlay stores nothing.
import { useEffect, useRef, useState } from 'react';
import { daemonApiClient, type DaemonApiClient } from '../daemon';
import { BrandBadge } from '../shell/BrandBadge';
import { CheckIcon } from '../shell/icons';
import { daemonDoneText, runRuntimeCheck, type DaemonOutcome } from './runtimeCheck';
import { OVERLAY_LAYER, useModalFocus } from './useModalFocus';

export type OnboardingStep = 'WELCOME' | 'RUNTIME_INIT' | 'READY';

const STEPS: readonly OnboardingStep[] = ['WELCOME', 'RUNTIME_INIT', 'READY'];

export const LEARN_MORE_URL = 'http://127.0.0.1:8080/docs.html';

export interface OnboardingFlowProps {
  isOpen?: boolean;
  onComplete: () => void;
  /** Default: the page's daemon client. */
  client?: Pick<DaemonApiClient, 'getHealth' | 'getModels'>;
}

function StepRow({ title, done, pendingClass, pendingText, doneText }: {
  title: string;
  done: boolean;
  pendingClass: string;
  pendingText: string;
  doneText: string;
}) {
  return (
    <div className={`runtime-step-item ${done ? 'done' : pendingClass}`}>
      <span className="step-icon">{done ? <CheckIcon size={14} /> : '•'}</span>
      <div className="step-desc">
        <b>{title}</b>
        <span>{done ? doneText : pendingText}</span>
      </div>
    </div>
  );
}

export function OnboardingFlow({ isOpen = true, onComplete, client = daemonApiClient }: OnboardingFlowProps) {
  const [step, setStep] = useState<OnboardingStep>('WELCOME');
  const [daemon, setDaemon] = useState<DaemonOutcome | null>(null);
  const [modelsDone, setModelsDone] = useState(false);
  const abandonCheck = useRef<(() => void) | null>(null);

  useEffect(() => () => abandonCheck.current?.(), []);
  // The overlay cannot be closed early; it holds the keyboard above any
  // dialog, and each step starts at its own first control.
  const modalRef = useRef<HTMLDivElement>(null);
  useModalFocus(modalRef, isOpen, { layer: OVERLAY_LAYER, focusKey: step });

  if (!isOpen) return null;

  const getStarted = () => {
    if (abandonCheck.current) return;
    setStep('RUNTIME_INIT');
    abandonCheck.current = runRuntimeCheck({
      client,
      onDaemonDone: setDaemon,
      onModelsDone: () => setModelsDone(true),
      onReady: () => setStep('READY'),
    });
  };

  return (
    <div className="onboarding-overlay">
      <div ref={modalRef} className="onboarding-modal" role="dialog" aria-modal="true" aria-label="Kavri first-launch setup">
        <div className="onboarding-header">
          <div className="onboarding-brand">
            <span style={{ display: 'inline-flex', alignItems: 'center', justifyContent: 'center', width: 28, height: 28 }}>
              <BrandBadge />
            </span>
            <b>Kavri</b>
          </div>
          <div className="onboarding-steps-indicator">
            {STEPS.map((s, index) => (
              <span key={s} className={s === step ? 'onboarding-step-mark active' : 'onboarding-step-mark'}>
                {index + 1}
              </span>
            ))}
          </div>
        </div>
        <div className="onboarding-body">
          {step === 'WELCOME' && (
            <div className="onboarding-screen">
              <span className="badge badge-success">Local-First Desktop AI</span>
              <h1>Welcome to Kavri</h1>
              <p>
                A native desktop artificial intelligence workbench engineered for deep financial reconciliation, document
                analysis, and evidence-backed reporting. Your documents remain entirely on your local workstation during AI
                processing.
              </p>
              <div className="onboarding-feature-pills">
                {['Local document inspection', 'Two-way & three-way matching', 'Forensic PDF & PPTX export'].map((text) => (
                  <div key={text} className="feature-pill">
                    <CheckIcon size={14} />
                    <span>{text}</span>
                  </div>
                ))}
              </div>
              <div className="onboarding-actions">
                <button type="button" className="btn btn-primary btn-lg" onClick={getStarted}>
                  Get Started
                </button>
                <a className="btn btn-secondary btn-lg" href={LEARN_MORE_URL} target="_blank" rel="noreferrer">
                  Learn More
                </a>
              </div>
            </div>
          )}
          {step === 'RUNTIME_INIT' && (
            <div className="onboarding-screen">
              <h2>Initializing Kavri Runtime</h2>
              <p>Verifying local execution daemon, capability catalog, and model runtime.</p>
              <div className="runtime-progress-list">
                <StepRow
                  title="Local Background Daemon"
                  done={daemon !== null}
                  pendingClass="active"
                  pendingText="Connecting to service..."
                  doneText={daemon !== null ? daemonDoneText(daemon) : ''}
                />
                <StepRow
                  title="Neural Model Engine"
                  done={modelsDone}
                  pendingClass="pending"
                  pendingText="Detecting Ollama/Gemma runtime..."
                  doneText="Local inference engine ready"
                />
              </div>
            </div>
          )}
          {step === 'READY' && (
            <div className="onboarding-screen">
              <span className="badge badge-success">Setup Complete</span>
              <h2>Kavri is Ready</h2>
              <p>
                Your local financial specialist workbench is configured and ready for analysis. Attach an invoice or
                financial statement to begin your first investigation.
              </p>
              <div className="onboarding-actions">
                <button type="button" className="btn btn-primary btn-lg" onClick={onComplete}>
                  Enter Financial Workbench
                </button>
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

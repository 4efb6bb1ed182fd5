// The workbench's dialogs: the model hub, the settings dialog with its
// hardware panel, and the first-launch setup. The root imports from here.
export { ModelHubModal, type ModelHubModalProps } from './ModelHubModal';
export { ModelHubService, modelHubService, MODEL_HUB_POLL_MS, type ModelHubStatusListener } from './modelHubService';
export { SettingsModal, type SettingsModalProps } from './SettingsModal';
export { HardwareDiagnosticsPanel, type HardwareDiagnosticsPanelProps } from './HardwareDiagnosticsPanel';
export { OnboardingFlow, type OnboardingFlowProps } from './OnboardingFlow';
export { confirmAction } from './confirmAction';

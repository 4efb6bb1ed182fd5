// Where the root takes each screen from.
export { ChatCanvas } from '../chat';
export { LeftNavSidebar } from '../nav';
export { ArtifactInspector } from '../inspect';
export { ModelHubModal, OnboardingFlow, SettingsModal } from '../dialogs';

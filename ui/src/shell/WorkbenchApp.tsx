// The page's root: it owns the application state (through its controller),
// binds the global shortcuts, and composes the top bar, the three-panel
// layout and the overlays. Each screen region sits behind its own error
// boundary, so one record a screen cannot draw never blanks the page.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { composerDraft, type ComposerDraftStore } from '../chat';
import { daemonApiClient } from '../daemon';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import { CommandPalette } from './CommandPalette';
import { RegionBoundary } from './RegionBoundary';
import { ArtifactInspector, ChatCanvas, LeftNavSidebar, ModelHubModal, OnboardingFlow, SettingsModal } from './screens';
import { SplitPanelLayout } from './SplitPanelLayout';
import { WorkbenchController, type WorkbenchClient } from './workbenchController';
import { isMacPlatform, matchShortcut } from './workbenchLogic';
import { WorkbenchHeader } from './WorkbenchHeader';

export interface WorkbenchAppProps {
  client?: WorkbenchClient;
  settingsStore?: WorkbenchSettingsStore;
  /** The web view's platform name; Command is the modifier when it names a Mac. */
  platform?: string;
  /** Where a question that was not sent goes back to. */
  draftStore?: ComposerDraftStore;
}

export function WorkbenchApp({ client = daemonApiClient, settingsStore, platform, draftStore = composerDraft }: WorkbenchAppProps) {
  const store = settingsStore ?? WorkbenchSettingsStore.getInstance();
  const [controller] = useState(() => {
    const settings = store.getSettings();
    return new WorkbenchController({
      client,
      storeSetting: (partial) => store.updateSettings(partial),
      initialLeftCollapsed: settings.leftPanelCollapsed,
      firstLaunchCompleted: settings.firstLaunchCompleted,
      alert: (message) => window.alert(message),
      restoreDraft: (text, attachments) => draftStore.restore(text, attachments),
    });
  });
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const mac = isMacPlatform(platform ?? navigator.platform);

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = matchShortcut(event, mac);
      if (action === null) return;
      if (action !== 'escape') event.preventDefault();
      switch (action) {
        case 'toggle-palette':
          controller.togglePalette();
          break;
        case 'new-engagement':
          void controller.newEngagement();
          break;
        case 'toggle-left':
          controller.toggleLeft();
          break;
        case 'toggle-model-hub':
          controller.toggleModelHub();
          break;
        case 'open-settings':
          controller.openSettings();
          break;
        case 'toggle-right':
          controller.toggleRightOpen();
          break;
        case 'escape':
          controller.closePaletteAndSettings();
          break;
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [controller, mac]);

  const selected = state.conversations.find((c) => c.conversation_id === state.selectedId) ?? null;
  const inspected = state.inspectedArtifact ?? state.inspectedEvidence;
  const rightHasContent = inspected !== null;

  return (
    <div className="workbench-app-root">
      <RegionBoundary region="top bar" resetKey={selected}>
        <WorkbenchHeader
          leftCollapsed={state.leftCollapsed}
          onToggleLeft={controller.toggleLeft}
          activeConversationTitle={selected ? selected.title : 'New Thread'}
          onRenameConversation={controller.renameSelected}
          availableModels={state.models}
          selectedModel={state.selectedModel}
          onSelectModel={controller.selectModel}
          isBackendConnected={state.connected}
          hasActiveArtifact={state.inspectedArtifact !== null}
          isArtifactPanelOpen={state.rightOpen}
          onToggleArtifactPanel={controller.toggleRightOpen}
          onOpenSettings={controller.openSettings}
          onOpenModelHub={controller.openModelHub}
          settingsStore={store}
        />
      </RegionBoundary>
      {state.notice !== '' && (
        <div
          className="workbench-notice"
          role="status"
          style={{
            flex: '0 0 auto',
            padding: '6px 16px',
            fontSize: 12,
            color: 'var(--warning)',
            background: 'var(--warning-bg)',
            borderBottom: '1px solid var(--warning-border)',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
          title={state.notice}
        >
          {state.notice}
        </div>
      )}
      {/* Told once per turn, politely: the answer's first line or the error, never each token. */}
      <div className="sr-only" role="status" aria-live="polite" aria-atomic="true" data-announce-seq={state.announcement.seq}>
        {state.announcement.text}
      </div>
      <SplitPanelLayout
        settingsStore={store}
        leftCollapsed={state.leftCollapsed}
        rightCollapsed={!(state.rightOpen && rightHasContent)}
        rightMaximized={state.rightMaximized}
        leftPanel={
          <RegionBoundary region="navigation panel" resetKey={state.conversations}>
            <LeftNavSidebar
              conversations={state.conversations}
              activeConversationId={state.selectedId}
              onSelectConversation={controller.selectEngagement}
              onNewChat={controller.newEngagement}
              onRenameConversation={controller.renameEngagement}
              onDeleteConversation={controller.deleteEngagement}
              artifacts={state.artifacts}
              activeArtifactId={state.inspectedArtifact?.artifact_id ?? null}
              onSelectArtifact={controller.inspectArtifact}
              onOpenSettings={controller.openSettings}
              isBackendConnected={state.connected}
            />
          </RegionBoundary>
        }
        centerPanel={
          <RegionBoundary region="conversation" resetKey={selected}>
            <ChatCanvas
              conversation={selected}
              draftStore={draftStore}
              onSendMessage={controller.sendMessage}
              onCancelActiveTask={controller.cancelActiveTask}
              isExecuting={state.executing || state.answeringHere}
              executingStatusLabel={state.statusLabel}
              selectedModel={state.selectedModel}
              onOpenArtifact={controller.inspectArtifact}
              onInspectEvidence={controller.inspectEvidence}
              allArtifacts={state.artifacts}
              // The toolbar stays while a turn runs (the controller refuses an
              // overlapping one), so the feed does not reflow under the reader.
              onRefineMessage={controller.refineMessage}
            />
          </RegionBoundary>
        }
        rightPanel={
          rightHasContent ? (
            <RegionBoundary region="inspector" resetKey={inspected}>
              <ArtifactInspector
                artifact={state.inspectedArtifact}
                evidence={state.inspectedEvidence}
                onClose={controller.closeInspector}
                isMaximized={state.rightMaximized}
                onToggleMaximize={controller.toggleMaximized}
              />
            </RegionBoundary>
          ) : null
        }
      />
      <RegionBoundary region="model hub" resetKey={state.modelHubOpen}>
        <ModelHubModal isOpen={state.modelHubOpen} onClose={controller.closeModelHub} />
      </RegionBoundary>
      <RegionBoundary region="settings dialog" resetKey={state.settingsOpen}>
        <SettingsModal isOpen={state.settingsOpen} onClose={controller.closeSettings} availableModels={state.models} />
      </RegionBoundary>
      <CommandPalette
        settingsStore={store}
        isOpen={state.paletteOpen}
        onClose={controller.closePalette}
        onNewChat={controller.newEngagement}
        onSearchFocus={controller.expandLeft}
        onToggleSidebar={controller.toggleLeft}
        onToggleArtifacts={controller.toggleRightOpen}
        onOpenSettings={controller.openSettings}
      />
      <RegionBoundary region="first-launch setup" resetKey={state.onboardingOpen}>
        <OnboardingFlow isOpen={state.onboardingOpen} onComplete={controller.completeOnboarding} />
      </RegionBoundary>
    </div>
  );
}

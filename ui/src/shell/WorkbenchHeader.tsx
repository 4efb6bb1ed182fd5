// The 52-pixel bar across the top: sidebar toggle, brand, connection pill,
// the engagement's title with inline rename, the model picker, and the model
// store, theme, workspace and settings buttons. Data and actions come from
// the root; the bar itself only writes the theme.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';
import type { ModelInfo } from '../daemon';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import { useWorkbenchSettings } from '../settings/useWorkbenchSettings';
import { BrandBadge } from './BrandBadge';
import { centreGiveWay, effectiveTheme, matterBadge, menuKeyTarget, modelDisplay, modelOptionDescription } from './headerLogic';
import { CheckIcon, ChevronDownIcon, CpuIcon, FileTextIcon, MoonIcon, PenLineIcon, SettingsIcon, SparklesIcon, SunIcon } from './icons';
import { ProductInfo } from './productInfo';

export interface WorkbenchHeaderProps {
  leftCollapsed: boolean;
  onToggleLeft: () => void;
  activeConversationTitle?: string;
  onRenameConversation: (title: string) => void;
  availableModels: ModelInfo[];
  selectedModel: string;
  onSelectModel: (modelId: string) => void;
  isBackendConnected: boolean;
  hasActiveArtifact: boolean;
  isArtifactPanelOpen: boolean;
  onToggleArtifactPanel: () => void;
  onOpenSettings: () => void;
  onOpenModelHub?: () => void;
  settingsStore?: WorkbenchSettingsStore;
}

function useDocumentTheme(): string | null {
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  useEffect(() => {
    const root = document.documentElement;
    const observer = new MutationObserver(() => setTheme(root.getAttribute('data-theme')));
    observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    setTheme(root.getAttribute('data-theme'));
    return () => observer.disconnect();
  }, []);
  return theme;
}

// The title keeps at least this much before anything else gives way; the
// rename field starts at its full width and keeps half of it the same way.
const TITLE_FLOOR_PX = 96;
const RENAME_FIELD = { natural: 320, floor: 160 };
// The centre's items in the order they give way when the bar is narrow.
const GIVE_WAY_ORDER = ['.wb-model-trigger-badge', '.wb-matter-badge', '.wb-title-crumb'];
const GAVE_WAY = 'gives-way';

/**
 * How many of the centre's items give way so that nothing in the bar runs
 * into its neighbour: measured after every render and whenever the centre or
 * its items change size (window resizes, late fonts).
 */
function useCentreFit(centreRef: RefObject<HTMLDivElement>): number {
  const [giveWay, setGiveWay] = useState(0);
  const current = useRef(0);
  current.current = giveWay;

  const fit = useCallback(() => {
    const centre = centreRef.current;
    const display = centre?.firstElementChild as HTMLElement | null | undefined;
    const trigger = centre?.lastElementChild as HTMLElement | null | undefined;
    if (!centre || !display || !trigger || display === trigger) return;
    const editing = display.tagName === 'FORM';
    const title = editing ? display : display.querySelector<HTMLElement>('.wb-title-text');
    if (!title) return;
    const width = (el: Element) => el.getBoundingClientRect().width;
    const gapOf = (el: Element | null) => (el ? parseFloat(getComputedStyle(el).columnGap) || 0 : 0);
    const steps = GIVE_WAY_ORDER.map((selector) => {
      const el = centre.querySelector(selector);
      return el
        ? { width: width(el), gap: gapOf(el.parentElement), shown: !el.classList.contains(GAVE_WAY) }
        : { width: 0, gap: 0, shown: false };
    });
    const next = centreGiveWay(
      {
        available: centre.clientWidth,
        // The title area clips what does not fit, so its scroll width is what it needs.
        content: Math.max(width(display), display.scrollWidth) + gapOf(centre) + width(trigger),
        title: editing
          ? { now: width(title), ...RENAME_FIELD }
          : { now: width(title), natural: title.scrollWidth, floor: TITLE_FLOOR_PX },
        steps,
      },
      current.current,
    );
    if (next !== current.current) {
      current.current = next;
      setGiveWay(next);
    }
  }, [centreRef]);

  useLayoutEffect(fit);
  useEffect(() => {
    const centre = centreRef.current;
    if (!centre || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(fit);
    observer.observe(centre);
    for (const child of Array.from(centre.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [centreRef, fit]);
  return giveWay;
}

/** The item's classes, with the give-way state once `giveWay` items have given way up to it. */
const gives = (className: string, giveWay: number) =>
  giveWay > GIVE_WAY_ORDER.indexOf(`.${className}`) ? `${className} ${GAVE_WAY}` : className;

function SidebarGlyph() {
  return (
    <svg width={17} height={17} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <rect x={3} y={3} width={18} height={18} rx={2} />
      <line x1={9} y1={3} x2={9} y2={21} />
    </svg>
  );
}

export function WorkbenchHeader({
  leftCollapsed,
  onToggleLeft,
  activeConversationTitle = 'New Thread',
  onRenameConversation,
  availableModels,
  selectedModel,
  onSelectModel,
  isBackendConnected,
  hasActiveArtifact,
  isArtifactPanelOpen,
  onToggleArtifactPanel,
  onOpenSettings,
  onOpenModelHub,
  settingsStore,
}: WorkbenchHeaderProps) {
  const store = settingsStore ?? WorkbenchSettingsStore.getInstance();
  const settings = useWorkbenchSettings(store);
  const documentTheme = useDocumentTheme();
  const theme = effectiveTheme(documentTheme, settings.theme);

  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState(activeConversationTitle);
  const editingRef = useRef(false);
  useEffect(() => setEditText(activeConversationTitle), [activeConversationTitle]);

  const [menuOpen, setMenuOpen] = useState(false);
  const pickerRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  // The open menu takes the focus on its chosen model, as a menu does.
  useEffect(() => {
    if (!menuOpen) return;
    const items = [...(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"]') ?? [])];
    (items.find((item) => item.getAttribute('aria-checked') === 'true') ?? items[0])?.focus();
  }, [menuOpen]);
  const centreRef = useRef<HTMLDivElement>(null);
  const giveWay = useCentreFit(centreRef);
  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: MouseEvent) => {
      if (pickerRef.current && !pickerRef.current.contains(event.target as Node)) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setMenuOpen(false);
      // The keyboard goes back to where the menu was opened from.
      if (pickerRef.current?.contains(document.activeElement)) triggerRef.current?.focus();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  const startEditing = () => {
    setEditText(activeConversationTitle);
    editingRef.current = true;
    setEditing(true);
  };

  // Enter and leaving the field both commit; the field's removal after Enter
  // may blur it again, which must not rename a second time.
  const commit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!editingRef.current) return;
    editingRef.current = false;
    const trimmed = editText.trim();
    if (trimmed) onRenameConversation(trimmed);
    setEditing(false);
  };

  // Escape drops the edit; the blur that follows saves nothing.
  const cancelOnEscape = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    editingRef.current = false;
    setEditing(false);
    setEditText(activeConversationTitle);
    setTimeout(() => centreRef.current?.querySelector<HTMLElement>('.wb-title-display')?.focus(), 0);
  };

  const badge = matterBadge(activeConversationTitle);
  const display = modelDisplay(selectedModel, availableModels);
  const pick = (modelId: string) => {
    onSelectModel(modelId);
    setMenuOpen(false);
    triggerRef.current?.focus();
  };

  const onMenuKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const items = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="menuitemradio"]')];
    const next = menuKeyTarget(event.key, items.indexOf(document.activeElement as HTMLElement), items.length);
    if (next === null) return;
    event.preventDefault();
    items[next]?.focus();
  };

  return (
    <header className="wb-header">
      <div className="wb-header-left">
        <button
          type="button"
          className={leftCollapsed ? 'wb-sidebar-toggle-btn collapsed' : 'wb-sidebar-toggle-btn'}
          title={leftCollapsed ? 'Expand Sidebar (Ctrl+B)' : 'Collapse Sidebar (Ctrl+B)'}
          aria-label="Toggle navigation"
          onClick={onToggleLeft}
        >
          <SidebarGlyph />
        </button>
        <div className="wb-brand">
          <BrandBadge size={20} className="wb-brand-icon" />
          <span className="wb-brand-title">{ProductInfo.productName}</span>
          <span className="wb-brand-version">v{ProductInfo.version}</span>
        </div>
        <div
          className={isBackendConnected ? 'wb-airgap-pill online' : 'wb-airgap-pill offline'}
          title={
            isBackendConnected
              ? 'Local Processing: Loopback verified on 127.0.0.1:8765 (Zero Cloud Telemetry)'
              : 'Connecting to local service daemon...'
          }
        >
          <span className="wb-status-dot" />
          <span className="wb-status-text">{isBackendConnected ? 'On-Device' : 'Connecting'}</span>
        </div>
      </div>

      <div className={giveWay > GIVE_WAY_ORDER.length ? 'wb-header-center squeezed' : 'wb-header-center'} ref={centreRef}>
        {editing ? (
          <form className="wb-title-edit-form" onSubmit={commit}>
            <input
              className="wb-title-input"
              autoFocus
              aria-label="Engagement title"
              dir="auto"
              value={editText}
              onChange={(event) => setEditText(event.target.value)}
              onKeyDown={cancelOnEscape}
              onBlur={() => commit()}
            />
          </form>
        ) : (
          // A button, so the keyboard reaches the rename as the mouse does.
          <button type="button" className="wb-title-display" title="Click to rename thread" onClick={startEditing}>
            <span className={gives('wb-title-crumb', giveWay)}>Investigation /</span>
            <span className="wb-title-text" dir="auto">
              {activeConversationTitle}
            </span>
            {badge && <span className={gives('wb-matter-badge', giveWay)}>{badge}</span>}
            <PenLineIcon size={12} className="wb-title-edit-icon" />
          </button>
        )}

        <div className="wb-model-popover-wrapper" ref={pickerRef}>
          <button
            type="button"
            ref={triggerRef}
            className={menuOpen ? 'wb-model-trigger-btn open' : 'wb-model-trigger-btn'}
            title="Switch Active Intelligence Engine"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <SparklesIcon size={13} />
            <span className="wb-model-trigger-name">{display.name}</span>
            <span className={gives('wb-model-trigger-badge', giveWay)}>{display.badge}</span>
            <ChevronDownIcon size={11} className="wb-model-trigger-chevron" />
          </button>
          {menuOpen && (
            <div className="wb-model-dropdown-menu">
              <div className="wb-model-dropdown-header" id="wb-model-menu-heading">
                Select Intelligence Model
                <div className="wb-model-dropdown-sub">100% On-Device &amp; Private</div>
              </div>
              {/* Only the models are the menu's items; the store button below is a plain button beside it. */}
              <div
                className="wb-model-dropdown-list"
                role="menu"
                aria-labelledby="wb-model-menu-heading"
                ref={menuRef}
                onKeyDown={onMenuKey}
              >
                <button
                  type="button"
                  role="menuitemradio"
                  aria-checked={selectedModel === 'auto'}
                  tabIndex={-1}
                  className={selectedModel === 'auto' ? 'wb-model-option-item selected' : 'wb-model-option-item'}
                  onClick={() => pick('auto')}
                >
                  <span className="wb-model-option-title">
                    ⚡ Auto-Router (Cognitive Engine)
                    <span className="wb-model-option-badge">Recommended</span>
                  </span>
                  <span className="wb-model-option-desc">
                    Dynamically routes between Gemma 3 and specialist models based on query complexity.
                  </span>
                  {selectedModel === 'auto' && <CheckIcon size={14} className="wb-model-option-check" />}
                </button>
                {availableModels.map((model) => (
                  <button
                    key={model.model_id}
                    type="button"
                    role="menuitemradio"
                    aria-checked={selectedModel === model.model_id}
                    tabIndex={-1}
                    className={selectedModel === model.model_id ? 'wb-model-option-item selected' : 'wb-model-option-item'}
                    onClick={() => pick(model.model_id)}
                  >
                    <span className="wb-model-option-title">
                      {model.model_id}
                      <span className="wb-model-option-badge">{model.parameter_size || 'Local'}</span>
                    </span>
                    <span className="wb-model-option-desc">{modelOptionDescription(model)}</span>
                    {selectedModel === model.model_id && <CheckIcon size={14} className="wb-model-option-check" />}
                  </button>
                ))}
              </div>
              {onOpenModelHub && (
                <div
                  className="wb-model-dropdown-footer"
                  style={{ padding: '8px 12px', borderTop: '1px solid rgba(255, 255, 255, 0.08)', background: 'rgba(0, 0, 0, 0.2)' }}
                >
                  <button
                    type="button"
                    className="wb-model-store-btn"
                    onClick={() => {
                      setMenuOpen(false);
                      onOpenModelHub();
                    }}
                  >
                    <CpuIcon size={13} color="#38bdf8" />
                    Manage Models &amp; Download from Store...
                  </button>
                </div>
              )}
            </div>
          )}
        </div>
      </div>

      <div className="wb-header-right">
        {onOpenModelHub && (
          <button
            type="button"
            className="wb-header-store-btn"
            title="Open Model Store & Local Weights Manager (Ctrl+M)"
            aria-label="Model Store"
            onClick={onOpenModelHub}
          >
            <CpuIcon size={14} color="#38bdf8" />
            <span className="wb-header-btn-label">Model Store</span>
          </button>
        )}
        <button
          type="button"
          className="wb-icon-btn wb-theme-toggle-btn"
          aria-label="Toggle theme"
          title={theme === 'light' ? 'Switch to Obsidian Dark Mode' : 'Switch to Crisp Paper Light Mode'}
          onClick={() => store.updateSettings({ theme: theme === 'light' ? 'dark' : 'light' })}
        >
          {theme === 'light' ? <MoonIcon size={16} /> : <SunIcon size={16} />}
        </button>
        {hasActiveArtifact && (
          <button
            type="button"
            className={isArtifactPanelOpen ? 'wb-inspector-toggle-btn active' : 'wb-inspector-toggle-btn'}
            title={isArtifactPanelOpen ? 'Hide Artifact Workspace' : 'Open Artifact Workspace (Ctrl+Shift+A)'}
            aria-label="Workspace"
            onClick={onToggleArtifactPanel}
          >
            <FileTextIcon size={14} />
            <span className="wb-header-btn-label">Workspace</span>
          </button>
        )}
        <button
          type="button"
          className="wb-icon-btn"
          aria-label="Settings"
          title="Open Settings & Diagnostics (Ctrl+,)"
          onClick={onOpenSettings}
        >
          <SettingsIcon size={16} />
        </button>
      </div>
    </header>
  );
}

// The keyboard-driven command list (Ctrl+K, Command+K on Mac): eight fixed
// commands narrowed by the typed query. The root owns whether it is open and
// carries out the workbench commands; the theme commands write the settings.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import { FileTextIcon, MessageSquareIcon, SearchIcon, SettingsIcon } from './icons';
import { filterCommands, nextSelection, previousSelection, type PaletteCommand, type PaletteCommandId } from './paletteCommands';

export interface CommandPaletteProps {
  isOpen: boolean;
  onClose: () => void;
  onNewChat: () => void;
  onSearchFocus: () => void;
  onToggleSidebar: () => void;
  onToggleArtifacts: () => void;
  onOpenSettings: () => void;
  settingsStore?: WorkbenchSettingsStore;
}

const textIcon = (text: string, bold = false) => (
  <span style={{ fontSize: 13, fontWeight: bold ? 700 : undefined }}>{text}</span>
);

const ICONS: Record<PaletteCommandId, ReactNode> = {
  new_chat: <MessageSquareIcon size={16} />,
  search_chats: <SearchIcon size={16} />,
  toggle_artifacts: <FileTextIcon size={16} />,
  toggle_sidebar: textIcon('◫', true),
  theme_dark: textIcon('🌙'),
  theme_light: textIcon('☀️'),
  theme_system: textIcon('💻'),
  open_settings: <SettingsIcon size={16} />,
};

export function CommandPalette({
  isOpen,
  onClose,
  onNewChat,
  onSearchFocus,
  onToggleSidebar,
  onToggleArtifacts,
  onOpenSettings,
  settingsStore,
}: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [selection, setSelection] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const entries = useMemo(() => filterCommands(query), [query]);

  useEffect(() => {
    if (!isOpen) return;
    setQuery('');
    setSelection(0);
    const timer = window.setTimeout(() => inputRef.current?.focus(), 50);
    return () => window.clearTimeout(timer);
  }, [isOpen]);

  if (!isOpen) return null;

  const perform = (command: PaletteCommand) => {
    const store = settingsStore ?? WorkbenchSettingsStore.getInstance();
    switch (command.id) {
      case 'new_chat':
        onNewChat();
        break;
      case 'search_chats':
        onSearchFocus();
        break;
      case 'toggle_artifacts':
        onToggleArtifacts();
        break;
      case 'toggle_sidebar':
        onToggleSidebar();
        break;
      case 'theme_dark':
        store.updateSettings({ theme: 'dark' });
        break;
      case 'theme_light':
        store.updateSettings({ theme: 'light' });
        break;
      case 'theme_system':
        store.updateSettings({ theme: 'system' });
        break;
      case 'open_settings':
        onOpenSettings();
        break;
    }
    onClose();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        setSelection((s) => nextSelection(s, entries.length));
        break;
      case 'ArrowUp':
        event.preventDefault();
        setSelection((s) => previousSelection(s, entries.length));
        break;
      case 'Enter': {
        event.preventDefault();
        const entry = entries[selection];
        if (entry) perform(entry);
        break;
      }
      case 'Escape':
        event.preventDefault();
        onClose();
        break;
    }
  };

  return (
    <div className="command-palette-backdrop" role="dialog" aria-modal="true" aria-label="Command Palette" onClick={onClose}>
      <div className="command-palette-modal" onClick={(event) => event.stopPropagation()} onKeyDown={onKeyDown}>
        <div className="command-palette-input-wrap">
          <SearchIcon size={18} className="command-palette-search-icon" />
          <input
            ref={inputRef}
            className="command-palette-input"
            aria-label="Command"
            role="combobox"
            aria-expanded="true"
            aria-controls="command-palette-list"
            aria-activedescendant={entries[selection] ? `command-palette-option-${entries[selection].id}` : undefined}
            placeholder="Type a command or search actions..."
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setSelection(0);
            }}
          />
          <span className="command-palette-esc-badge">ESC</span>
        </div>
        <div className="command-palette-list" role="listbox" id="command-palette-list" aria-label="Commands">
          {entries.length === 0 ? (
            <div className="command-palette-empty">No matching actions found</div>
          ) : (
            entries.map((command, index) => (
              <div
                key={command.id}
                id={`command-palette-option-${command.id}`}
                role="option"
                aria-selected={index === selection}
                className={index === selection ? 'command-palette-item selected' : 'command-palette-item'}
                onMouseMove={() => {
                  if (index !== selection) setSelection(index);
                }}
                onClick={() => perform(command)}
              >
                <span className="command-palette-item-left">
                  <span className="command-palette-item-icon">{ICONS[command.id]}</span>
                  <span className="command-palette-item-title">{command.title}</span>
                </span>
                <span className="command-palette-item-right">
                  <span className="command-palette-item-cat">{command.category}</span>
                  {command.shortcut && <span className="command-palette-item-shortcut">{command.shortcut}</span>}
                </span>
              </div>
            ))
          )}
        </div>
        <div className="command-palette-footer">
          <span>
            Navigate with <kbd>↑</kbd>
            <kbd>↓</kbd>
          </span>
          <span>
            Select with <kbd>↵ Enter</kbd>
          </span>
          <span>
            Close with <kbd>Esc</kbd>
          </span>
        </div>
      </div>
    </div>
  );
}

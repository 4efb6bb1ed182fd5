// The command palette's fixed commands and how a query narrows them.

export type PaletteCommandId =
  | 'new_chat'
  | 'search_chats'
  | 'toggle_artifacts'
  | 'toggle_sidebar'
  | 'theme_dark'
  | 'theme_light'
  | 'theme_system'
  | 'open_settings';

export interface PaletteCommand {
  id: PaletteCommandId;
  title: string;
  category: string;
  shortcut?: string;
}

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { id: 'new_chat', title: 'New Conversation', category: 'Action', shortcut: 'Ctrl+N' },
  { id: 'search_chats', title: 'Search Conversations & Evidence', category: 'Navigation', shortcut: 'Ctrl+F' },
  { id: 'toggle_artifacts', title: 'Toggle Artifacts & Evidence Panel', category: 'Navigation', shortcut: 'Ctrl+Shift+A' },
  { id: 'toggle_sidebar', title: 'Toggle Left Sidebar Navigation', category: 'Navigation', shortcut: 'Ctrl+B' },
  { id: 'theme_dark', title: 'Switch to Dark Obsidian Theme', category: 'Theme' },
  { id: 'theme_light', title: 'Switch to Light Slate Paper Theme', category: 'Theme' },
  { id: 'theme_system', title: 'Use System Default Appearance', category: 'Theme' },
  { id: 'open_settings', title: 'Open Settings & Diagnostics', category: 'System', shortcut: 'Ctrl+,' },
];

/** Blank queries list everything; otherwise the lower-cased, untrimmed query must occur in the title or category. */
export function filterCommands(query: string, commands: readonly PaletteCommand[] = PALETTE_COMMANDS): PaletteCommand[] {
  if (query.trim() === '') return [...commands];
  const needle = query.toLowerCase();
  return commands.filter((c) => c.title.toLowerCase().includes(needle) || c.category.toLowerCase().includes(needle));
}

export function nextSelection(selection: number, count: number): number {
  return (selection + 1) % Math.max(1, count);
}

export function previousSelection(selection: number, count: number): number {
  if (count === 0) return 0;
  return (selection - 1 + count) % count;
}

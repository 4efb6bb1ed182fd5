// The left panel: start an engagement, search, the engagements grouped by age
// with inline rename and delete, the deliverables, the network posture pill
// and the preferences. It owns no data: lists, selection and every action
// come from the root as props; it keeps only view state.
import { useMemo, useRef, useState, type FormEvent, type KeyboardEvent, type MouseEvent } from 'react';
import type { Artifact, Conversation } from '../daemon';
import {
  ActivityIcon,
  CpuIcon,
  FileCheckIcon,
  FileSpreadsheetIcon,
  FileTextIcon,
  MessageSquareIcon,
  PenLineIcon,
  PlusIcon,
  SearchIcon,
  SettingsIcon,
  TrashIcon,
  XIcon,
} from '../shell/icons';
import { askConfirmation } from './askConfirmation';
import { networkPostureMonitor, type NetworkPostureMonitor } from './networkPosture';
import { PosturePill } from './PosturePill';
import {
  artifactMetaLine,
  artifactRowIcon,
  conversationTag,
  filterArtifacts,
  filterConversations,
  groupConversationsByAge,
} from './sidebarModel';
import { usePostureDetail } from './usePostureDetail';

export const DELETE_QUESTION = 'Delete this conversation thread?';

export interface LeftNavSidebarProps {
  conversations: Conversation[];
  activeConversationId: string | null;
  onSelectConversation: (conversationId: string) => void;
  onNewChat: () => void;
  onRenameConversation: (conversationId: string, title: string) => void;
  onDeleteConversation: (conversationId: string) => void;
  artifacts: Artifact[];
  activeArtifactId: string | null;
  onSelectArtifact: (artifact: Artifact) => void;
  onOpenSettings: () => void;
  onOpenModelHub?: () => void;
  isBackendConnected: boolean;
  /** The posture monitor to follow; the page's own unless a test gives one. */
  postureMonitor?: NetworkPostureMonitor;
  /** How a delete is confirmed; the native or browser question unless a test gives one. */
  confirmDelete?: (question: string) => Promise<boolean>;
}

type Tab = 'threads' | 'artifacts';

function ArtifactRowIcon({ artifact }: { artifact: Artifact }) {
  switch (artifactRowIcon(artifact)) {
    case 'activity':
      return <ActivityIcon className="artifact-item-icon" size={15} />;
    case 'file-spreadsheet':
      return <FileSpreadsheetIcon className="artifact-item-icon" size={15} />;
    default:
      return <FileCheckIcon className="artifact-item-icon" size={15} />;
  }
}

export function LeftNavSidebar({
  conversations,
  activeConversationId,
  onSelectConversation,
  onNewChat,
  onRenameConversation,
  onDeleteConversation,
  artifacts,
  activeArtifactId,
  onSelectArtifact,
  onOpenSettings,
  onOpenModelHub,
  isBackendConnected,
  postureMonitor = networkPostureMonitor,
  confirmDelete = askConfirmation,
}: LeftNavSidebarProps) {
  const [tab, setTab] = useState<Tab>('threads');
  const [query, setQuery] = useState('');
  const [popoverOpen, setPopoverOpen] = useState(false);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  // The row being renamed, read synchronously: Enter commits and removes the
  // field, and the blur that follows must not commit a second time.
  const renaming = useRef<string | null>(null);
  const posture = usePostureDetail(postureMonitor);

  const filteredConversations = useMemo(() => filterConversations(conversations, query), [conversations, query]);
  // Grouped at the time the filtered list last changed; rows do not move on a timer.
  const groups = useMemo(() => groupConversationsByAge(filteredConversations, Date.now()), [filteredConversations]);
  const filteredArtifacts = useMemo(() => filterArtifacts(artifacts, query), [artifacts, query]);

  const startRename = (event: MouseEvent, conversation: Conversation) => {
    event.stopPropagation();
    renaming.current = conversation.conversation_id;
    setRenamingId(conversation.conversation_id);
    setRenameText(conversation.title);
  };

  const commitRename = (conversationId: string) => {
    if (renaming.current !== conversationId) return;
    renaming.current = null;
    setRenamingId(null);
    const title = renameText.trim();
    if (title !== '') onRenameConversation(conversationId, title);
  };

  // Escape drops the edit; the blur that follows the field's removal finds
  // no rename open and saves nothing.
  const cancelRename = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    renaming.current = null;
    setRenamingId(null);
    // The keyboard goes back to the row, not to the page's start.
    const row = event.currentTarget.closest('.thread-item-row');
    setTimeout(() => row?.querySelector<HTMLElement>('.thread-item-select')?.focus(), 0);
  };

  const requestDelete = async (event: MouseEvent, conversationId: string) => {
    event.stopPropagation();
    if (await confirmDelete(DELETE_QUESTION)) onDeleteConversation(conversationId);
  };

  // A press on another row's rename button would take the focus from the
  // open field first, and its blur would commit the text that the switch is
  // meant to drop; keeping the focus where it is lets the click decide.
  const keepRenameFocus = (event: MouseEvent, conversationId: string) => {
    if (renaming.current !== null && renaming.current !== conversationId) event.preventDefault();
  };

  const renderConversation = (conversation: Conversation) => {
    const id = conversation.conversation_id;
    const inRename = renamingId === id;
    const active = id === activeConversationId;
    const title = conversation.title || 'Untitled Engagement';
    return (
      <div key={id} className={active ? 'thread-item-row active' : 'thread-item-row'} onClick={() => onSelectConversation(id)}>
        {inRename ? (
          <>
            <MessageSquareIcon className="thread-item-icon" size={15} />
            <form
              className="thread-rename-form"
              onClick={(event) => event.stopPropagation()}
              onSubmit={(event: FormEvent) => {
                event.preventDefault();
                commitRename(id);
              }}
            >
              <input
                className="thread-rename-input"
                autoFocus
                value={renameText}
                aria-label="Engagement title"
                dir="auto"
                onChange={(event) => setRenameText(event.target.value)}
                onKeyDown={cancelRename}
                onBlur={() => commitRename(id)}
              />
            </form>
          </>
        ) : (
          // The row's click selects; this button gives the row a place in
          // the tab order, and Enter or Space on it is that click.
          <button type="button" className="thread-item-select" aria-current={active ? 'true' : undefined}>
            <MessageSquareIcon className="thread-item-icon" size={15} />
            <span className="thread-item-content">
              <span className="thread-item-title" title={conversation.title} dir="auto">
                {title}
              </span>
              <span className="thread-item-meta">{conversationTag(conversation)}</span>
            </span>
          </button>
        )}
        <div className="thread-item-actions">
          <button
            type="button"
            className="thread-action-btn"
            title="Rename Thread"
            aria-label={`Rename ${title}`}
            onMouseDown={(event) => keepRenameFocus(event, id)}
            onClick={(event) => startRename(event, conversation)}
          >
            <PenLineIcon size={13} />
          </button>
          <button
            type="button"
            className="thread-action-btn delete"
            title="Delete Thread"
            aria-label={`Delete ${title}`}
            onClick={(event) => void requestDelete(event, id)}
          >
            <TrashIcon size={13} />
          </button>
        </div>
      </div>
    );
  };

  return (
    <aside className="left-nav-sidebar">
      <div className="left-nav-top-action">
        <button type="button" className="new-thread-btn" title="Start New Engagement (Ctrl+N)" onClick={onNewChat}>
          <PlusIcon size={15} />
          <span>New Engagement</span>
          <span className="shortcut-hint">Ctrl N</span>
        </button>
      </div>

      <div className="left-nav-search-box">
        <SearchIcon size={14} />
        <input
          className="search-input-field"
          type="text"
          aria-label="Search engagements and files"
          placeholder="Search engagements & files..."
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        {query !== '' && (
          <button type="button" className="search-clear-btn" aria-label="Clear search" onClick={() => setQuery('')}>
            <XIcon size={13} />
          </button>
        )}
      </div>

      <div className="left-nav-tab-switcher">
        <button type="button" className={tab === 'threads' ? 'nav-tab-btn active' : 'nav-tab-btn'} onClick={() => setTab('threads')}>
          <MessageSquareIcon size={14} />
          <span>Engagements</span>
          <span className="tab-count-badge">{conversations.length}</span>
        </button>
        <button type="button" className={tab === 'artifacts' ? 'nav-tab-btn active' : 'nav-tab-btn'} onClick={() => setTab('artifacts')}>
          <FileTextIcon size={14} />
          <span>Deliverables</span>
          <span className="tab-count-badge">{artifacts.length}</span>
        </button>
      </div>

      <div className="left-nav-scroll-list">
        {tab === 'threads' ? (
          filteredConversations.length === 0 ? (
            <div className="nav-empty-state">No engagements found</div>
          ) : (
            groups.map((group) => (
              <div key={group.label} className="nav-group-section">
                <div className="nav-group-header">{group.label}</div>
                <div className="nav-group-items">{group.conversations.map(renderConversation)}</div>
              </div>
            ))
          )
        ) : filteredArtifacts.length === 0 ? (
          <div className="nav-empty-state">No artifacts generated yet</div>
        ) : (
          <div className="artifacts-list-container">
            {filteredArtifacts.map((artifact) => (
              <button
                type="button"
                key={artifact.artifact_id}
                className={artifact.artifact_id === activeArtifactId ? 'artifact-item-row active' : 'artifact-item-row'}
                aria-current={artifact.artifact_id === activeArtifactId ? 'true' : undefined}
                onClick={() => onSelectArtifact(artifact)}
              >
                <ArtifactRowIcon artifact={artifact} />
                <span className="artifact-item-details">
                  <span className="artifact-item-name" title={artifact.filename} dir="auto">
                    {artifact.filename}
                  </span>
                  <span className="artifact-item-meta">{artifactMetaLine(artifact)}</span>
                </span>
              </button>
            ))}
          </div>
        )}
      </div>

      <div className="left-nav-footer">
        <PosturePill
          detail={posture}
          isBackendConnected={isBackendConnected}
          popoverOpen={popoverOpen}
          onTogglePopover={() => setPopoverOpen((open) => !open)}
        />
        <div style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
          {onOpenModelHub && (
            <button type="button" className="footer-settings-btn" title="Model Store (Ctrl+M)" aria-label="Model Store" onClick={onOpenModelHub}>
              <CpuIcon color="#38bdf8" />
            </button>
          )}
          <button type="button" className="footer-settings-btn" title="Preferences" aria-label="Preferences" onClick={onOpenSettings}>
            <SettingsIcon />
          </button>
        </div>
      </div>
    </aside>
  );
}

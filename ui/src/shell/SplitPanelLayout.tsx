// The workbench row below the top bar: sidebar, conversation and inspector
// side by side, with drag handles between them. The root owns collapse, open
// and theater flags; the layout owns the widths, restored from the settings
// when it mounts and stored again when a drag ends.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import {
  displayedRightWidth,
  initialLeftWidth,
  initialRightWidth,
  inspectorTakesRow,
  leftDragWidth,
  leftGivesWay,
  rightDragWidth,
} from './layoutMath';

export interface SplitPanelLayoutProps {
  leftPanel: ReactNode;
  centerPanel: ReactNode;
  rightPanel?: ReactNode;
  leftCollapsed?: boolean;
  rightCollapsed?: boolean;
  rightMaximized?: boolean;
  settingsStore?: WorkbenchSettingsStore;
}

type Drag = 'left' | 'right' | null;

function clearBodyDragStyle() {
  document.body.style.cursor = '';
  document.body.style.userSelect = '';
}

export function SplitPanelLayout({
  leftPanel,
  centerPanel,
  rightPanel,
  leftCollapsed = false,
  rightCollapsed = false,
  rightMaximized = false,
  settingsStore,
}: SplitPanelLayoutProps) {
  const store = settingsStore ?? WorkbenchSettingsStore.getInstance();
  const rowRef = useRef<HTMLDivElement>(null);
  const [rowWidth, setRowWidth] = useState(() => window.innerWidth);
  const [leftWidth, setLeftWidth] = useState(() => initialLeftWidth(store.getSettings().leftPanelWidth));
  const [rightRequested, setRightRequested] = useState(() =>
    initialRightWidth(store.getSettings().rightPanelWidth, window.innerWidth),
  );
  const [drag, setDrag] = useState<Drag>(null);

  const rightVisible = rightPanel != null && rightPanel !== false && !rightCollapsed;
  const leftHidden = leftCollapsed || leftGivesWay(rowWidth, leftWidth, rightVisible);
  const effectiveLeft = leftHidden ? 0 : leftWidth;
  const rightShown = displayedRightWidth(rightRequested, rowWidth, effectiveLeft);

  // The window listeners live as long as the layout; they read the latest
  // values through this ref instead of being re-bound on every render.
  const live = useRef({ drag, leftWidth, rightShown, effectiveLeft, store });
  live.current = { drag, leftWidth, rightShown, effectiveLeft, store };

  useEffect(() => {
    const measure = () => setRowWidth(rowRef.current ? rowRef.current.clientWidth : window.innerWidth);
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);

  useEffect(() => {
    const onMove = (event: MouseEvent) => {
      const { drag: current, effectiveLeft: left } = live.current;
      if (!current || !rowRef.current) return;
      const box = rowRef.current.getBoundingClientRect();
      if (current === 'left') setLeftWidth(leftDragWidth(event.clientX, box.left));
      else setRightRequested(rightDragWidth(event.clientX, box.right, box.width, left));
    };
    const onUp = () => {
      const { drag: current, leftWidth: left, rightShown: right, store: settings } = live.current;
      if (!current) return;
      setDrag(null);
      live.current.drag = null;
      clearBodyDragStyle();
      if (current === 'left') settings.updateSettings({ leftPanelWidth: left });
      else settings.updateSettings({ rightPanelWidth: right });
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      if (live.current.drag) clearBodyDragStyle();
    };
  }, []);

  const startDrag = (which: 'left' | 'right') => (event: ReactMouseEvent) => {
    event.preventDefault();
    live.current.drag = which;
    setDrag(which);
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
  };

  const theater = rightMaximized || (rightVisible && inspectorTakesRow(rowWidth));
  return (
    <div ref={rowRef} className={theater ? 'panels-split-container theater-mode-active' : 'panels-split-container'}>
      {!theater && (
        <div
          className={leftHidden ? 'panel-left-wrapper collapsed' : 'panel-left-wrapper'}
          style={{ width: leftHidden ? 0 : leftWidth }}
        >
          {!leftHidden && leftPanel}
        </div>
      )}
      {!theater && !leftHidden && (
        <div
          className={drag === 'left' ? 'panel-resizer-handle left dragging' : 'panel-resizer-handle left'}
          title="Drag to resize sidebar"
          onMouseDown={startDrag('left')}
        />
      )}
      {/* The conversation stays mounted in theater mode, only out of view,
          so an unsent prompt and its attachments survive the switch. */}
      <div className={theater ? 'panel-center-wrapper theater-hidden' : 'panel-center-wrapper'} aria-hidden={theater || undefined}>
        {centerPanel}
      </div>
      {!theater && rightVisible && (
        <div
          className={drag === 'right' ? 'panel-resizer-handle right dragging' : 'panel-resizer-handle right'}
          title="Drag to resize inspector (Center workspace is protected)"
          onMouseDown={startDrag('right')}
        />
      )}
      {rightVisible && (
        <div
          className={theater ? 'panel-right-wrapper maximized' : 'panel-right-wrapper'}
          style={theater ? { width: '100%', flexGrow: 1 } : { width: rightShown }}
        >
          {rightPanel}
        </div>
      )}
    </div>
  );
}

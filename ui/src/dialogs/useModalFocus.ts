// Keeps the keyboard inside the topmost open dialog: the dialog takes the
// focus when it opens, Tab and Shift+Tab go round its controls, everything
// else on the page is `inert` (neither focusable nor clickable nor read out)
// while it is open, and the focus goes back where it was when it closes.
//
// Several dialogs can be open at once (the first-launch overlay stays on top
// of a settings dialog that a shortcut opened beneath it), so the open ones
// are kept in one list and only the top one holds the keyboard: the highest
// layer, and of equal layers the last opened.
import { useLayoutEffect, useRef, type RefObject } from 'react';

/** Layers: dialogs of the workbench, and the first-launch overlay above them. */
export const DIALOG_LAYER = 1;
export const OVERLAY_LAYER = 2;

interface OpenDialog {
  element: HTMLElement;
  layer: number;
  order: number;
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(',');

const openDialogs: OpenDialog[] = [];
let opened = 0;
// Only the marks this module set are ever taken away again.
const madeInert = new Set<Element>();
let observer: MutationObserver | null = null;

function topDialog(): OpenDialog | undefined {
  let top: OpenDialog | undefined;
  for (const d of openDialogs) {
    if (!top || d.layer > top.layer || (d.layer === top.layer && d.order > top.order)) top = d;
  }
  return top;
}

/** The controls of a dialog that Tab can reach, in order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.closest('[inert]') && (el.getClientRects().length > 0 || !isLaidOut()),
  );
}

// jsdom lays nothing out; there every matching control counts as visible.
function isLaidOut(): boolean {
  return typeof document !== 'undefined' && document.body.getClientRects().length > 0;
}

function focusFirst(dialog: HTMLElement): void {
  const first = focusableIn(dialog)[0];
  if (first) {
    first.focus();
    return;
  }
  if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
  dialog.focus();
}

/** Marks everything beside the path from the top dialog up to the body inert. */
function applyInert(): void {
  observer?.disconnect();
  for (const el of madeInert) el.removeAttribute('inert');
  madeInert.clear();
  const top = topDialog();
  if (!top) return;
  const parents: Element[] = [];
  let node: Element = top.element;
  while (node !== document.body && node.parentElement) {
    const parent: Element = node.parentElement;
    for (const sibling of Array.from(parent.children)) {
      if (sibling === node || sibling.hasAttribute('inert') || sibling.tagName === 'SCRIPT') continue;
      sibling.setAttribute('inert', '');
      madeInert.add(sibling);
    }
    parents.push(parent);
    node = parent;
  }
  // Whatever the page adds beside the path while the dialog is open (a
  // notice, a dialog opened underneath) is made inert as well.
  if (typeof MutationObserver === 'function') {
    observer ??= new MutationObserver(() => applyInert());
    for (const parent of parents) observer.observe(parent, { childList: true });
  }
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.defaultPrevented) return;
  const top = topDialog();
  if (!top) return;
  const controls = focusableIn(top.element);
  const active = document.activeElement;
  const inside = active instanceof Node && top.element.contains(active);
  if (controls.length === 0) {
    event.preventDefault();
    focusFirst(top.element);
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (event.shiftKey && (!inside || active === first || active === top.element)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

function onFocusIn(event: FocusEvent): void {
  const top = topDialog();
  if (!top) return;
  const target = event.target;
  if (target instanceof Node && !top.element.contains(target)) focusFirst(top.element);
}

// A click on the backdrop or on plain text moves the focus to the body, where
// no focus event says so; the dialog then takes it back (its own element, so
// the next Tab starts at its first control).
function onFocusOut(event: FocusEvent): void {
  const top = topDialog();
  if (!top || !(event.target instanceof Node) || !top.element.contains(event.target)) return;
  setTimeout(() => {
    const now = topDialog();
    if (!now) return;
    const active = document.activeElement;
    if (active === null || active === document.body || !now.element.contains(active)) {
      if (!now.element.hasAttribute('tabindex')) now.element.setAttribute('tabindex', '-1');
      now.element.focus();
    }
  }, 0);
}

function listen(on: boolean): void {
  if (on) {
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
    document.addEventListener('focusout', onFocusOut, true);
  } else {
    document.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('focusin', onFocusIn, true);
    document.removeEventListener('focusout', onFocusOut, true);
  }
}

/**
 * Holds the keyboard in `dialogRef`'s element while `open`. When `focusKey`
 * changes (a step of the first-launch overlay), the focus moves to the first
 * control of the dialog's new content.
 */
export function useModalFocus(
  dialogRef: RefObject<HTMLElement>,
  open: boolean,
  { layer = DIALOG_LAYER, focusKey }: { layer?: number; focusKey?: unknown } = {},
): void {
  const entry = useRef<OpenDialog | null>(null);

  useLayoutEffect(() => {
    const element = dialogRef.current;
    if (!open || !element) return undefined;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const mine: OpenDialog = { element, layer, order: (opened += 1) };
    entry.current = mine;
    if (openDialogs.length === 0) listen(true);
    openDialogs.push(mine);
    applyInert();
    if (topDialog() === mine) focusFirst(element);
    return () => {
      entry.current = null;
      const wasTop = topDialog() === mine;
      openDialogs.splice(openDialogs.indexOf(mine), 1);
      if (openDialogs.length === 0) listen(false);
      applyInert();
      if (!wasTop) return;
      const next = topDialog();
      if (next) focusFirst(next.element);
      else if (previous && previous.isConnected && !previous.closest('[inert]')) previous.focus();
    };
  }, [open, layer]);

  useLayoutEffect(() => {
    const mine = entry.current;
    if (!mine || focusKey === undefined || topDialog() !== mine) return;
    const active = document.activeElement;
    // Keep a focus the user placed inside the new content; otherwise start at
    // its first control.
    if (active instanceof Node && active !== mine.element && mine.element.contains(active)) return;
    focusFirst(mine.element);
  }, [focusKey]);
}

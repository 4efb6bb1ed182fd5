// Width arithmetic of the three-panel row: how wide the side panels start,
// how far a drag may take them, and the reserve the centre always keeps.

export const DEFAULT_LEFT_WIDTH = 260;
export const LEFT_MIN = 200;
export const LEFT_MAX = 380;
export const RIGHT_MIN = 340;
/** A stored right width is honoured at start only inside this range. */
export const RIGHT_RESTORE_MIN = 360;
export const RIGHT_RESTORE_MAX = 900;

/** Width the centre keeps free of the right panel, by row width (thresholds are strict). */
export function centerReserve(rowWidth: number): number {
  if (rowWidth > 1300) return 500;
  if (rowWidth > 950) return 400;
  return 300;
}

/** The centre's least width in the style sheet, by row width. */
export function centerMinimum(rowWidth: number): number {
  return rowWidth > 1024 ? 460 : 320;
}

/**
 * With the inspector open, the side panel gives way (is not shown, stays
 * open for later) when the row cannot hold it, the inspector at its least and
 * the centre at its least: a narrow window in CSS pixels, as a large zoom
 * makes. Without the inspector it stays, since it is the way to everything
 * else; the top bar's toggle folds it away.
 */
export function leftGivesWay(rowWidth: number, leftWidth: number, inspectorOpen: boolean): boolean {
  if (!inspectorOpen) return false;
  return rowWidth - leftWidth - RIGHT_MIN < Math.max(centerReserve(rowWidth), centerMinimum(rowWidth));
}

/** Narrower still, the inspector takes the whole row until it is closed. */
export function inspectorTakesRow(rowWidth: number): boolean {
  return rowWidth - RIGHT_MIN < Math.max(centerReserve(rowWidth), centerMinimum(rowWidth));
}

export function rightMaximum(rowWidth: number, effectiveLeft: number): number {
  return Math.max(RIGHT_MIN, rowWidth - effectiveLeft - centerReserve(rowWidth));
}

/** The requested width raised to the minimum, then lowered to what the row allows. */
export function displayedRightWidth(requested: number, rowWidth: number, effectiveLeft: number): number {
  return Math.min(Math.max(requested, RIGHT_MIN), rightMaximum(rowWidth, effectiveLeft));
}

export function initialLeftWidth(stored: number | undefined): number {
  return stored ? stored : DEFAULT_LEFT_WIDTH;
}

export function initialRightWidth(stored: number | undefined, windowWidth: number): number {
  if (typeof stored === 'number' && stored >= RIGHT_RESTORE_MIN && stored <= RIGHT_RESTORE_MAX) return stored;
  return Math.round((windowWidth - DEFAULT_LEFT_WIDTH) * 0.5);
}

export function leftDragWidth(pointerX: number, rowLeft: number): number {
  return Math.min(LEFT_MAX, Math.max(LEFT_MIN, pointerX - rowLeft));
}

export function rightDragWidth(pointerX: number, rowRight: number, rowWidth: number, effectiveLeft: number): number {
  return Math.max(RIGHT_MIN, Math.min(rowRight - pointerX, rightMaximum(rowWidth, effectiveLeft)));
}

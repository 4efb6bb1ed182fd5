// Keeps one screen region's failure to itself: a record the region cannot
// draw shows a short note in its place while the rest of the workbench goes
// on. The region is tried again when its reset key changes (new data).
import { Component, type ErrorInfo, type ReactNode } from 'react';

export interface RegionBoundaryProps {
  /** Names the region in the note and in the console line. */
  region: string;
  /** A change of this value clears the failure and draws the region again. */
  resetKey?: unknown;
  children?: ReactNode;
}

interface RegionBoundaryState {
  failed: boolean;
  seenKey: unknown;
}

export class RegionBoundary extends Component<RegionBoundaryProps, RegionBoundaryState> {
  state: RegionBoundaryState = { failed: false, seenKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<RegionBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: RegionBoundaryProps, state: RegionBoundaryState): Partial<RegionBoundaryState> | null {
    if (props.resetKey !== state.seenKey) return { failed: false, seenKey: props.resetKey };
    return null;
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error(`The ${this.props.region} could not be drawn:`, error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="region-error-fallback" role="alert">
        <strong>The {this.props.region} could not be displayed.</strong>
        <span>Some data from the local service was not in the expected form. The rest of the workbench keeps working.</span>
      </div>
    );
  }
}

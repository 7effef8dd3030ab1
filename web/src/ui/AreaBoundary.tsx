import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { textLink } from "./styles";

interface AreaBoundaryProps {
  /** What the area shows, as the failure line names it: "the tasks", "the chat". */
  what: string;
  /** A one-line failure for a small area (the header pill) instead of a padded block. */
  inline?: boolean;
  children: ReactNode;
}

interface AreaBoundaryState {
  failed: boolean;
  /** Counts the tries: a new key remounts the area with fresh state. */
  attempt: number;
}

/**
 * Keeps a throw inside one area of the page (the board, the chat, the header
 * pill, a screen) from blanking the whole page: the area shows a short
 * failure line with "Try again", which mounts it anew, and the rest of the
 * page goes on working.
 */
export class AreaBoundary extends Component<AreaBoundaryProps, AreaBoundaryState> {
  override state: AreaBoundaryState = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<AreaBoundaryState> {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    // Once per failure: the failure line replaces the area, so it cannot throw again until retried.
    console.error(`Couldn't show ${this.props.what}:`, error, info?.componentStack ?? "");
  }

  private readonly tryAgain = () => this.setState(({ attempt }) => ({ failed: false, attempt: attempt + 1 }));

  override render() {
    const { what, inline, children } = this.props;
    if (!this.state.failed) return <Fragment key={this.state.attempt}>{children}</Fragment>;
    const Frame = inline ? "span" : "div";
    return (
      <Frame role="alert" className={inline ? "text-xs text-text-secondary" : "p-4 text-sm text-text-secondary"}>
        {`Couldn't show ${what}. `}
        <button type="button" onClick={this.tryAgain} className={`${textLink} font-medium`}>
          Try again
        </button>
      </Frame>
    );
  }
}

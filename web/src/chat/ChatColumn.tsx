import type { ReactNode } from "react";

export interface ChatColumnProps {
  /** Beside the board (desktop) rather than the whole page (mobile). */
  docked: boolean;
  hidden: boolean;
  children: ReactNode;
}

/** The side area that holds the chat panel. Placeholder: a fixed-width column. */
export function ChatColumn({ docked, hidden, children }: ChatColumnProps) {
  return (
    <aside
      hidden={hidden}
      data-testid="chat-column"
      className={docked ? "w-96 shrink-0 border-l border-border bg-surface-raised" : "min-w-0 flex-1 bg-surface-raised"}
    >
      {children}
    </aside>
  );
}

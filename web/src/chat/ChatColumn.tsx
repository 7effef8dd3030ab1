import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { clampChatWidth, DEFAULT_WIDTH_REM, KEYBOARD_STEP_PX, NARROWEST_REM, readChatWidth, remInPx, storeChatWidth } from "./chatWidth";

export interface ChatColumnProps {
  /** Beside the board (desktop) rather than the whole page (mobile). */
  docked: boolean;
  hidden: boolean;
  children: ReactNode;
}

/** The side area that holds the chat panel; docked, it has a resize edge on its left. */
export function ChatColumn({ docked, hidden, children }: ChatColumnProps) {
  if (!docked) {
    return (
      <aside hidden={hidden} data-testid="chat-column" className="flex min-h-0 min-w-0 flex-1 flex-col bg-surface-raised">
        {children}
      </aside>
    );
  }
  return <DockedColumn hidden={hidden}>{children}</DockedColumn>;
}

function DockedColumn({ hidden, children }: { hidden: boolean; children: ReactNode }) {
  const column = useRef<HTMLElement>(null);
  const [width, setWidth] = useState<number | null>(readChatWidth);
  const [dragging, setDragging] = useState(false);
  const grabOffset = useRef(0);

  const clamp = (wanted: number) => {
    const parentWidth = column.current?.parentElement?.getBoundingClientRect().width ?? window.innerWidth;
    return clampChatWidth(wanted, parentWidth, remInPx());
  };
  const widthAtPointer = (clientX: number) => {
    const right = column.current?.getBoundingClientRect().right ?? 0;
    return clamp(right - (clientX - grabOffset.current));
  };
  const apply = (next: number | null) => {
    setWidth(next);
    storeChatWidth(next);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    grabOffset.current = event.clientX - (column.current?.getBoundingClientRect().left ?? 0);
    setDragging(true);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging) setWidth(widthAtPointer(event.clientX));
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    setDragging(false);
    apply(widthAtPointer(event.clientX));
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // The column sits at the window's right: leftwards widens it.
    const step = event.key === "ArrowLeft" ? KEYBOARD_STEP_PX : event.key === "ArrowRight" ? -KEYBOARD_STEP_PX : 0;
    if (step === 0) return;
    event.preventDefault();
    apply(clamp((column.current?.getBoundingClientRect().width ?? 0) + step));
  };

  const rem = remInPx();
  return (
    <aside
      ref={column}
      hidden={hidden}
      data-testid="chat-column"
      style={{
        width: width === null ? `${DEFAULT_WIDTH_REM}rem` : `${width}px`,
        minWidth: `${NARROWEST_REM}rem`,
        maxWidth: "calc(100% - 22rem)",
      }}
      className="relative flex min-h-0 shrink-0 flex-col border-l border-border bg-surface-raised"
    >
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize the chat"
        aria-valuenow={width ?? DEFAULT_WIDTH_REM * rem}
        aria-valuemin={NARROWEST_REM * rem}
        title="Drag to resize. Double-click to reset."
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => setDragging(false)}
        onDoubleClick={() => apply(null)}
        onKeyDown={onKeyDown}
        className="group absolute inset-y-0 -left-1.5 z-10 flex w-3 cursor-col-resize touch-none justify-center outline-none"
      >
        <span className={`h-full w-0.5 ${dragging ? "bg-accent" : "group-hover:bg-accent/50 group-focus-visible:bg-accent"}`} />
      </div>
      {children}
    </aside>
  );
}

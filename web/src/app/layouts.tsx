import type { FocusEvent, ReactNode } from "react";
import { useLocation } from "react-router";
import { ChatColumn } from "../chat/ChatColumn";
import { ChatPanel } from "../chat/ChatPanel";
import { TaskBoard } from "../tasks/TaskBoard";
import { AreaBoundary } from "../ui/AreaBoundary";
import { useCurrentShell } from "./shellContext";

/**
 * The board beside the chat (routes "/" and "/tasks"). On the mobile shell
 * only one of them shows; the other stays mounted, only hidden, so neither
 * loses its state when the tab changes. A fault in one leaves the other working.
 */
export function PlanLayout() {
  const desktop = useCurrentShell() === "desktop";
  const { pathname } = useLocation();
  const showBoard = desktop || pathname === "/tasks";
  const showChat = desktop || pathname !== "/tasks";
  return (
    <div className="flex h-full min-h-0">
      <section hidden={!showBoard} data-tour={desktop ? "plan" : undefined} className="min-w-0 flex-1 overflow-y-auto">
        <AreaBoundary what="the tasks">
          <TaskBoard />
        </AreaBoundary>
      </section>
      <ChatColumn docked={desktop} hidden={!showChat}>
        <AreaBoundary what="the chat">
          <ChatPanel visible={showChat} />
        </AreaBoundary>
      </ChatColumn>
    </div>
  );
}

/**
 * When a confirmation opens and takes the focus, show all of it: the
 * browser only brings the focused field into view, which on a short
 * screen leaves the confirmation's buttons hidden below.
 */
function revealFocusedForm(event: FocusEvent<HTMLElement>): void {
  const form = (event.target as Element).closest("form");
  const page = event.currentTarget;
  // A form taller than the page area would be pulled away from the field itself.
  if (!form || !page.contains(form) || form.getBoundingClientRect().height > page.clientHeight) return;
  form.scrollIntoView?.({ block: "nearest" });
}

/** A scrolling page (route "/profile"). */
export function PageLayout({ children }: { children: ReactNode }) {
  const desktop = useCurrentShell() === "desktop";
  return (
    <div className="h-full overflow-y-auto" onFocus={revealFocusedForm}>
      <div className={desktop ? "mx-auto max-w-[72rem] p-6 lg:p-10" : "p-4"}>{children}</div>
    </div>
  );
}

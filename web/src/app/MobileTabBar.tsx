import { Mic, SquareCheckBig, User } from "lucide-react";
import { NavLink } from "react-router";

const tabClass = ({ isActive }: { isActive: boolean }) =>
  `flex min-h-11 min-w-11 flex-col items-center justify-end gap-0.5 text-xs ${isActive ? "text-accent" : "text-text-secondary"}`;

/**
 * The bottom tab bar of the mobile shell; "Voice" is the raised primary tab.
 * The bar is exactly as tall as the room the mobile shell keeps free for it
 * (4.5 rem and the bottom safe area), so the page above reaches it without a
 * gap. The Voice button hangs from the bar's top edge: 1.5 rem above it,
 * whatever the height of the other tabs.
 */
export function MobileTabBar() {
  return (
    <nav
      role="tablist"
      aria-label="Primary"
      className="fixed inset-x-0 bottom-0 z-30 box-border grid h-[calc(4.5rem+env(safe-area-inset-bottom))] grid-cols-3 items-end border-t border-border bg-surface-raised px-2 pb-[env(safe-area-inset-bottom)]"
    >
      <NavLink to="/tasks" data-tour="plan" className={tabClass}>
        <SquareCheckBig size={22} />
        <span>Tasks</span>
      </NavLink>
      <NavLink
        to="/"
        end
        className={({ isActive }) =>
          `mx-auto -mt-[calc(1.5rem+1px)] flex size-16 flex-col items-center justify-center self-start rounded-full bg-accent text-white shadow-lg ${
            isActive ? "" : "hover:bg-accent-hover"
          }`
        }
      >
        <Mic size={26} />
        <span className="text-[11px] font-medium">Voice</span>
      </NavLink>
      <NavLink to="/profile" className={tabClass}>
        <User size={22} />
        <span>Profile</span>
      </NavLink>
    </nav>
  );
}

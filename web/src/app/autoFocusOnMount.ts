/*
 * React focuses an element rendered with `autoFocus` as it mounts. Preact only
 * sets the attribute, which a browser honours while the page loads, not for
 * what renders later (a confirmation that opens, the next screen). This gives
 * every such element React's behaviour, in one place for the whole page.
 */
import { options, type Ref } from "preact";

const focusedOnce = new WeakSet<HTMLElement>();

function passOn(ref: Ref<HTMLElement> | null | undefined, element: HTMLElement | null): void {
  if (typeof ref === "function") ref(element);
  else if (ref) ref.current = element;
}

/** From now on, an element rendered with `autoFocus` takes the focus once, when it mounts. */
export function focusAutoFocusElementsOnMount(): void {
  const nextHook = options.vnode;
  options.vnode = (vnode) => {
    if (typeof vnode.type === "string" && (vnode.props as { autoFocus?: unknown }).autoFocus) {
      const givenRef = vnode.ref as Ref<HTMLElement> | null | undefined;
      vnode.ref = (element: HTMLElement | null) => {
        passOn(givenRef, element);
        if (element && !focusedOnce.has(element)) {
          focusedOnce.add(element);
          element.focus();
        }
      };
    }
    nextHook?.(vnode);
  };
}

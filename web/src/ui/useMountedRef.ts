import { useEffect, useRef, type RefObject } from "react";

/**
 * A ref that is true while the component is mounted. It follows mount and
 * unmount themselves, so it survives development mode's effect replay (unlike
 * a flag per effect run), and late async work can check it before updating.
 */
export function useMountedRef(): RefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

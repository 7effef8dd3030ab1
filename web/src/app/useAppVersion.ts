import { useEffect, useState } from "react";
import { getVersion } from "../host/app";
import { isDesktopHost } from "../host/bridge";

/** The program's version inside the host; null before the answer, on failure and in a browser. */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopHost()) return;
    let shown = true;
    getVersion().then(
      (answer) => {
        if (shown && typeof answer === "string") setVersion(answer);
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return version;
}

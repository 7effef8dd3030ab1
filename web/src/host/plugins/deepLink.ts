// The deep-link plugin's script interface: the links the program was started
// with, and the event of links handed over by a later start.
import { invoke, listen, type UnlistenFn } from "../ipc";

export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>("deep-link://new-url", (message) => handler(message.payload));
}

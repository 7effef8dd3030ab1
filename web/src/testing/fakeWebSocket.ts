/*
 * A stand-in for the page's WebSocket class: the test opens, fails, closes
 * and feeds each socket, and reads back what the page sent.
 */
import { vi } from "vitest";
import { eventWait } from "./eventWait";

export class FakeWebSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeWebSocket[] = [];

  readyState = FakeWebSocket.CONNECTING;
  binaryType = "blob";
  readonly sent: Array<string | ArrayBuffer> = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  private readonly closeListeners: Array<(event: { code: number }) => void> = [];
  closeCalls = 0;

  constructor(readonly url: string) {
    FakeWebSocket.instances.push(this);
  }

  addEventListener(type: string, listener: (event: { code: number }) => void) {
    if (type === "close") this.closeListeners.push(listener);
  }
  removeEventListener(type: string, listener: (event: { code: number }) => void) {
    if (type !== "close") return;
    const index = this.closeListeners.indexOf(listener);
    if (index >= 0) this.closeListeners.splice(index, 1);
  }

  send(data: string | ArrayBuffer) {
    if (this.readyState !== FakeWebSocket.OPEN) throw new Error("not open");
    this.sent.push(data);
  }
  close() {
    this.closeCalls += 1;
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.serverClose(1000);
  }

  // -- the test's side ---------------------------------------------------------
  open() {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.();
  }
  fail() {
    this.onerror?.();
    this.serverClose(1006);
  }
  serverClose(code: number) {
    this.readyState = FakeWebSocket.CLOSED;
    for (const listener of [...this.closeListeners]) listener({ code });
  }
  receive(data: string | object | Uint8Array) {
    if (data instanceof Uint8Array) this.onmessage?.({ data: data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) });
    else this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
  }
  /** The JSON messages the page sent. */
  get sentJson(): unknown[] {
    return this.sent.filter((item): item is string => typeof item === "string").map((item) => JSON.parse(item));
  }
}

/** jsdom's Blob has no arrayBuffer(); the page's sockets read pieces with it. */
function ensureBlobArrayBuffer() {
  if (typeof Blob.prototype.arrayBuffer === "function") return;
  Blob.prototype.arrayBuffer = function readAll(this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}

export function installFakeWebSocket() {
  ensureBlobArrayBuffer();
  FakeWebSocket.instances = [];
  vi.stubGlobal("WebSocket", FakeWebSocket);
  return {
    get sockets() {
      return FakeWebSocket.instances;
    },
    /** The newest socket, once the page has made it. */
    async next(count: number): Promise<FakeWebSocket> {
      await vi.waitFor(() => {
        if (FakeWebSocket.instances.length < count) throw new Error(`waiting for socket ${count}`);
      }, eventWait);
      return FakeWebSocket.instances[count - 1];
    },
  };
}

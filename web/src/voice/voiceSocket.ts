/*
 * The WebSocket to the remote service's /voice/ws. Speech goes up as binary
 * frames with an "end" (or "cancel") message; the transcript, the reply text
 * and the spoken reply come down. An "audio_chunk" header is paired with the
 * binary frame that follows it and handed on as one message.
 */
import { getBaseUrl } from "../api/config";
import { clearTokens, getAccessToken, notifySessionExpired } from "../api/session";
import { refreshForSocket } from "./socketRefresh";

export const OPEN_TIMEOUT_MS = 10_000;
/** The close code with which the service refuses a token. */
export const POLICY_VIOLATION = 1008;

/**
 * One message from the service, as parsed from its JSON text; an
 * "audio_chunk" also carries `bytes`, the binary frame that followed it.
 */
export interface VoiceMessage {
  type: unknown;
  [field: string]: unknown;
}

export type VoiceMessageHandler = (message: VoiceMessage) => void;

export interface VoiceConnection {
  sendChunk(piece: Blob): Promise<void>;
  endUtterance(mime: string): Promise<void>;
  cancelUtterance(): void;
  sendAudio(recording: Blob): Promise<void>;
  isOpen(): boolean;
  close(): void;
}

/** "http://" becomes "ws://", "https://" becomes "wss://"; any other start stays. */
export function voiceSocketUrl(baseUrl: string, token: string): string {
  const socketBase = baseUrl.replace(/^http:\/\//, "ws://").replace(/^https:\/\//, "wss://");
  return `${socketBase}/voice/ws?token=${encodeURIComponent(token)}`;
}

/** Ends the session for good: a reload must not sign back in with the same tokens. */
function endSession(): void {
  clearTokens();
  notifySessionExpired();
}

function pairFrames(socket: WebSocket, handler: VoiceMessageHandler): void {
  let pendingHeader: { seq: unknown; format: unknown } | null = null;
  socket.onmessage = (event: MessageEvent) => {
    if (typeof event.data !== "string") {
      if (!pendingHeader) return; // audio without its header: dropped
      const header = pendingHeader;
      pendingHeader = null;
      handler({ type: "audio_chunk", seq: header.seq, format: header.format, bytes: new Uint8Array(event.data as ArrayBuffer) });
      return;
    }
    let message: unknown;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    const typed = message as { type?: unknown; seq?: unknown; format?: unknown };
    if (typed.type === "audio_chunk") pendingHeader = { seq: typed.seq, format: typed.format };
    else handler(message as VoiceMessage);
  };
}

async function connect(handler: VoiceMessageHandler): Promise<WebSocket> {
  const baseUrl = await getBaseUrl();
  const token = getAccessToken();
  if (!token) throw new Error("no access token");
  const socket = new WebSocket(voiceSocketUrl(baseUrl, token));
  socket.binaryType = "arraybuffer";
  pairFrames(socket, handler);
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => {
      settle();
      try {
        socket.close();
      } catch {
        // already closing
      }
      reject(new Error("voice ws open timed out"));
    }, OPEN_TIMEOUT_MS);
    const settle = () => {
      clearTimeout(timer);
      socket.onopen = null;
      socket.onerror = null;
      socket.removeEventListener("close", failed);
    };
    const failed = () => {
      settle();
      reject(new Error("voice ws failed to open"));
    };
    socket.onopen = () => {
      settle();
      resolve();
    };
    socket.onerror = failed;
    socket.addEventListener("close", failed);
  });
  return socket;
}

class VoiceSocketConnection implements VoiceConnection {
  private closedByClient = false;

  constructor(
    private current: WebSocket,
    private readonly handler: VoiceMessageHandler,
  ) {
    current.addEventListener("close", (event) => {
      if (event.code === POLICY_VIOLATION && !this.closedByClient) void this.reauthenticate();
    });
  }

  /** One new token and one new connection after the service refused the token. */
  private async reauthenticate(): Promise<void> {
    const refreshed = await refreshForSocket();
    if (this.closedByClient) return;
    if (refreshed === "unreachable") return; // an outage: the next use reconnects
    if (refreshed === "refused") return endSession();
    let replacement: WebSocket;
    try {
      replacement = await connect(this.handler);
    } catch {
      // The renewed token was never refused: keep it, so a reload can sign back in.
      notifySessionExpired();
      return;
    }
    // Closed by the client while reconnecting: leave no open socket behind.
    if (this.closedByClient) {
      replacement.close();
      return;
    }
    this.current = replacement;
    replacement.addEventListener("close", (event) => {
      if (event.code === POLICY_VIOLATION && !this.closedByClient) endSession();
    });
  }

  private requireOpen(): WebSocket {
    if (!this.isOpen()) throw new Error("voice ws not open");
    return this.current;
  }

  async sendChunk(piece: Blob): Promise<void> {
    this.requireOpen();
    const bytes = await piece.arrayBuffer();
    this.requireOpen().send(bytes);
  }

  async endUtterance(mime: string): Promise<void> {
    this.requireOpen().send(JSON.stringify(mime ? { type: "end", mime } : { type: "end" }));
  }

  cancelUtterance(): void {
    if (this.isOpen()) this.current.send(JSON.stringify({ type: "cancel" }));
  }

  async sendAudio(recording: Blob): Promise<void> {
    await this.sendChunk(recording);
    await this.endUtterance(recording.type);
  }

  isOpen(): boolean {
    return !this.closedByClient && this.current.readyState === WebSocket.OPEN;
  }

  close(): void {
    this.closedByClient = true;
    try {
      this.current.close();
    } catch {
      // nothing left to close
    }
  }
}

/**
 * Opens a connection. Without an access token the socket renews it first; a
 * refused renewal ends the session, one that cannot reach the service only
 * fails this open.
 */
export async function openVoiceSocket(handler: VoiceMessageHandler): Promise<VoiceConnection> {
  if (!getAccessToken()) {
    const refreshed = await refreshForSocket();
    if (refreshed === "refused") endSession();
    if (typeof refreshed !== "object") throw new Error("no access token");
  }
  return new VoiceSocketConnection(await connect(handler), handler);
}

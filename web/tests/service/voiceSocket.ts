/*
 * The voice WebSocket /voice/ws?token=...: recorded speech comes up as binary
 * frames and {"type":"end"}; the answer goes down as transcript, reply text,
 * one PCM audio chunk (header frame, then its bytes) and "done".
 */
import { randomUUID } from "node:crypto";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type RawData, type WebSocket } from "ws";
import { assistantReply } from "./dataRoutes";
import { now, type Account, type Store } from "./store";

/** Close code for a refused or expired token: the page renews it and reconnects. */
export const POLICY_VIOLATION = 1008;
const AUDIO_FORMAT = "pcm_s16le_24000";
/** 100 ms of silence at 24,000 samples per second, 16-bit mono. */
const REPLY_AUDIO = Buffer.alloc(4_800);

export interface VoiceSettings {
  /** What the stand-in "hears" in every utterance. */
  transcript: string;
}

export function createVoiceSocket(store: Store, settings: VoiceSettings) {
  const sockets = new WebSocketServer({ noServer: true });

  function converse(socket: WebSocket, account: Account): void {
    let received: Buffer[] = [];
    const sendJson = (message: object) => socket.send(JSON.stringify(message));

    socket.on("message", (frame: RawData, isBinary: boolean) => {
      if (isBinary) {
        received.push(Buffer.isBuffer(frame) ? frame : Buffer.from(frame as ArrayBuffer));
        return;
      }
      let message: { type?: unknown };
      try {
        message = JSON.parse(frame.toString());
      } catch {
        return; // not JSON: ignored
      }
      if (message.type === "cancel") {
        received = [];
      } else if (message.type === "end") {
        const audioBytes = received.reduce((sum, piece) => sum + piece.length, 0);
        received = [];
        if (audioBytes === 0) {
          sendJson({ type: "error", message: "No audio received" });
          return;
        }
        const reply = assistantReply(settings.transcript);
        const data = store.data.get(account.id);
        data?.messages.push(
          { id: randomUUID(), role: "user", content: settings.transcript, created_at: now() },
          { id: randomUUID(), role: "assistant", content: reply, created_at: now() },
        );
        sendJson({ type: "transcript", text: settings.transcript });
        sendJson({ type: "delta", text: reply });
        sendJson({ type: "response", text: reply });
        sendJson({ type: "audio_chunk", seq: 0, format: AUDIO_FORMAT });
        socket.send(REPLY_AUDIO, { binary: true });
        sendJson({ type: "done" });
      }
    });
  }

  return {
    /** Takes over an HTTP upgrade for /voice/ws; anything else is refused. */
    handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
      const url = new URL(request.url ?? "/", "http://stand-in");
      if (url.pathname !== "/voice/ws") {
        socket.end("HTTP/1.1 404 Not Found\r\n\r\n");
        return;
      }
      sockets.handleUpgrade(request, socket, head, (webSocket) => {
        let account: Account;
        try {
          account = store.authenticate(`Bearer ${url.searchParams.get("token") ?? ""}`);
        } catch {
          webSocket.close(POLICY_VIOLATION, "invalid token");
          return;
        }
        converse(webSocket, account);
      });
    },
    close(): void {
      for (const client of sockets.clients) client.terminate();
      sockets.close();
    },
  };
}

/*
 * The voice WebSocket /voice/ws?token=...: recorded speech comes up as binary
 * frames and {"type":"end"} (or {"type":"cancel"}); the answer goes down as
 * the transcript, the reply text in "delta" pieces and as a whole, PCM audio
 * chunks (each a header frame, then its bytes) and "done". The audio is a
 * tone made here, 24 kHz signed 16-bit mono. Tests steer the answer through
 * the settings (POST /__test__/voice) and read back what arrived.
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
const SAMPLE_RATE = 24_000;

export interface Utterance {
  bytes: number;
  mime: string | null;
}

export interface VoiceSettings {
  /** What the stand-in "hears" in every utterance. */
  transcript: string;
  /** How many "delta" pieces the reply text comes in. */
  deltaPieces: number;
  audioChunks: number;
  /** Bytes per audio chunk; an odd number splits samples across chunks. */
  chunkBytes: number;
  /** Wait before each audio chunk, in ms (paces the reply like a real one). */
  chunkDelayMs: number;
  /** Answer with an "error" message of this text instead of a reply. */
  failWith: string | null;
  /** Utterances answered so far, and the number of cancels received. */
  utterances: Utterance[];
  cancels: number;
  /** Binary pieces and bytes received of the utterance under way. */
  hearing: { pieces: number; bytes: number };
}

export function defaultVoiceSettings(): VoiceSettings {
  return {
    transcript: "Stand-in transcript",
    deltaPieces: 1,
    audioChunks: 1,
    chunkBytes: 4_800,
    chunkDelayMs: 0,
    failWith: null,
    utterances: [],
    cancels: 0,
    hearing: { pieces: 0, bytes: 0 },
  };
}

/** Takes the settings a test control request names; ignores the others. */
export function applyVoiceSettings(settings: VoiceSettings, body: Record<string, unknown>): void {
  if (typeof body.transcript === "string") settings.transcript = body.transcript;
  for (const key of ["deltaPieces", "audioChunks", "chunkBytes", "chunkDelayMs"] as const) {
    if (typeof body[key] === "number" && body[key] >= 0) settings[key] = body[key];
  }
  if (body.failWith === null || typeof body.failWith === "string") settings.failWith = body.failWith;
}

/** A 440 Hz tone, as many bytes as asked for (the last sample may be cut in half). */
export function toneBytes(byteCount: number, startSample = 0): Buffer {
  const samples = Math.ceil(byteCount / 2);
  const tone = Buffer.alloc(samples * 2);
  for (let index = 0; index < samples; index++) {
    const value = Math.round(8_000 * Math.sin((2 * Math.PI * 440 * (startSample + index)) / SAMPLE_RATE));
    tone.writeInt16LE(value, index * 2);
  }
  return tone.subarray(0, byteCount);
}

/** The reply text cut into `pieces` parts that join to the whole. */
function splitText(text: string, pieces: number): string[] {
  const size = Math.ceil(text.length / Math.max(1, pieces));
  const parts: string[] = [];
  for (let start = 0; start < text.length; start += size) parts.push(text.slice(start, start + size));
  return parts;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function createVoiceSocket(store: Store, settings: VoiceSettings) {
  const sockets = new WebSocketServer({ noServer: true });

  async function answer(socket: WebSocket, account: Account): Promise<void> {
    const sendJson = (message: object) => socket.send(JSON.stringify(message));
    if (settings.failWith !== null) {
      sendJson({ type: "error", message: settings.failWith });
      return;
    }
    const reply = assistantReply(settings.transcript);
    store.data
      .get(account.id)
      ?.messages.push(
        { id: randomUUID(), role: "user", content: settings.transcript, created_at: now() },
        { id: randomUUID(), role: "assistant", content: reply, created_at: now() },
      );
    sendJson({ type: "transcript", text: settings.transcript });
    for (const piece of splitText(reply, settings.deltaPieces)) sendJson({ type: "delta", text: piece });
    sendJson({ type: "response", text: reply });
    let sentBytes = 0;
    for (let seq = 0; seq < settings.audioChunks; seq++) {
      if (settings.chunkDelayMs > 0) await pause(settings.chunkDelayMs);
      if (socket.readyState !== socket.OPEN) return;
      sendJson({ type: "audio_chunk", seq, format: AUDIO_FORMAT });
      // Each chunk continues the tone where the last one stopped.
      const chunk = toneBytes(sentBytes + settings.chunkBytes).subarray(sentBytes);
      socket.send(chunk, { binary: true });
      sentBytes += settings.chunkBytes;
    }
    sendJson({ type: "done" });
  }

  function converse(socket: WebSocket, account: Account): void {
    let received: Buffer[] = [];
    socket.on("message", (frame: RawData, isBinary: boolean) => {
      if (isBinary) {
        const piece = Buffer.isBuffer(frame) ? frame : Buffer.from(frame as ArrayBuffer);
        received.push(piece);
        settings.hearing = { pieces: received.length, bytes: settings.hearing.bytes + piece.length };
        return;
      }
      let message: { type?: unknown; mime?: unknown };
      try {
        message = JSON.parse(frame.toString());
      } catch {
        return; // not JSON: ignored
      }
      if (message.type === "cancel") {
        received = [];
        settings.hearing = { pieces: 0, bytes: 0 };
        settings.cancels += 1;
      } else if (message.type === "end") {
        const bytes = received.reduce((sum, piece) => sum + piece.length, 0);
        received = [];
        settings.hearing = { pieces: 0, bytes: 0 };
        if (bytes === 0) {
          socket.send(JSON.stringify({ type: "error", message: "No audio received" }));
          return;
        }
        settings.utterances.push({ bytes, mime: typeof message.mime === "string" ? message.mime : null });
        void answer(socket, account);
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

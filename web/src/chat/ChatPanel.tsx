import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useKeyboardInset } from "../voice/useKeyboardInset";
import { useVoiceChat } from "../voice/useVoiceChat";
import { ChatInput } from "./ChatInput";
import { ChatMessage } from "./ChatMessage";
import { TalkButton } from "./TalkButton";

export const SEND_FAILED_TEXT = "Couldn't send your message. Check your connection.";

/** The conversation: history, the current turn, failures, the text box and the talk button. */
export function ChatPanel({ visible }: { visible: boolean }) {
  const chat = useVoiceChat();
  const keyboardInset = useKeyboardInset();
  const list = useRef<HTMLDivElement>(null);
  // The list's scroll height when older messages were asked for.
  const heightBeforeOlder = useRef<number | null>(null);
  const keptInPlace = useRef(false);
  const [sendFailure, setSendFailure] = useState<string | null>(null);
  const { messages, liveTranscript, liveReply, status, error } = chat;

  // Older messages arrived above: keep the rows in view where they were.
  useLayoutEffect(() => {
    const element = list.current;
    const before = heightBeforeOlder.current;
    if (!element || before === null || chat.isLoadingOlder) return;
    const growth = element.scrollHeight - before;
    heightBeforeOlder.current = null;
    if (growth <= 0) return;
    element.scrollTop += growth;
    keptInPlace.current = true;
  }, [messages.length, chat.isLoadingOlder]);

  useEffect(() => {
    if (keptInPlace.current) {
      keptInPlace.current = false;
      return;
    }
    const element = list.current;
    element?.scrollTo?.({ top: element.scrollHeight, behavior: "smooth" });
  }, [messages.length, liveTranscript, liveReply]);

  useEffect(() => {
    const element = list.current;
    if (visible && element) element.scrollTop = element.scrollHeight;
  }, [visible]);

  const loadOlder = () => {
    heightBeforeOlder.current = list.current?.scrollHeight ?? null;
    chat.loadOlder();
  };

  const send = (text: string) => {
    setSendFailure(null);
    return chat.sendText(text).catch((failure: unknown) => {
      setSendFailure(SEND_FAILED_TEXT);
      throw failure;
    });
  };

  const liveRowsShown = liveTranscript !== "" || liveReply !== "";
  return (
    <div
      className="mx-auto flex h-full w-full max-w-[48rem] flex-col gap-4 p-4"
      style={keyboardInset > 0 ? { paddingBottom: `calc(1rem + ${keyboardInset}px)` } : undefined}
    >
      <div ref={list} data-tour="nudges" className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto">
        {chat.hasOlder && (
          <button
            type="button"
            disabled={chat.isLoadingOlder}
            onClick={loadOlder}
            className="self-center text-xs text-accent disabled:text-text-secondary"
          >
            {chat.isLoadingOlder ? "Loading..." : "Load earlier messages"}
          </button>
        )}
        {messages.length === 0 && (
          <p className="mt-12 text-center text-sm text-text-secondary">Type a message or tap the microphone to speak.</p>
        )}
        {messages.map((message, index) => (
          <ChatMessage
            key={message.id}
            role={message.role}
            text={message.text}
            createdAt={message.createdAt}
            latest={index === messages.length - 1 && !liveRowsShown}
          />
        ))}
        {liveTranscript !== "" && <ChatMessage role="user" text={liveTranscript} createdAt="" />}
        {liveReply !== "" && <ChatMessage role="assistant" text={liveReply} createdAt="" />}
        {status === "sending" && liveTranscript === "" && (
          <p className="text-center text-xs text-text-secondary">Listening back...</p>
        )}
        {error && (
          <p role="status" className="text-center text-sm text-red-600">
            {error}
          </p>
        )}
        {sendFailure && (
          <p role="status" className="text-center text-sm text-red-600">
            {sendFailure}
          </p>
        )}
      </div>
      <div className="flex items-end gap-2">
        <ChatInput status={status} onSend={send} />
        <TalkButton status={status} onStart={() => void chat.startRecording()} onStop={() => void chat.stopRecording()} />
      </div>
    </div>
  );
}

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useKeyboardInset } from "../voice/useKeyboardInset";
import { useVoiceChat } from "../voice/useVoiceChat";
import { ChatInput } from "./ChatInput";
import { ChatMessage } from "./ChatMessage";
import { useEndFollower } from "./followEnd";
import { ReportedMessagesProvider } from "./ReportControl";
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
  const { scrollToEnd, isFollowing } = useEndFollower(list);
  // A refetch that keeps 20 messages drops the oldest as new ones come: the
  // count stays, the last message changes.
  const lastMessageId = messages.at(-1)?.id;
  const listeningBack = status === "sending" && liveTranscript === "";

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
    scrollToEnd("smooth");
  }, [messages.length, lastMessageId, liveTranscript, liveReply, scrollToEnd]);

  // A line under the messages comes into view like a new message, unless the
  // user reads further up.
  useEffect(() => {
    if (isFollowing()) scrollToEnd("smooth");
  }, [listeningBack, error, sendFailure, scrollToEnd, isFollowing]);

  useEffect(() => {
    if (visible) scrollToEnd("auto");
  }, [visible, scrollToEnd]);

  const loadOlder = () => {
    heightBeforeOlder.current = list.current?.scrollHeight ?? null;
    chat.loadOlder();
  };

  // A failed send speaks of that send only: it goes once the user moves on.
  const forgetSendFailure = () => setSendFailure(null);
  const startRecording = () => {
    forgetSendFailure();
    void chat.startRecording();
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
    <ReportedMessagesProvider>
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
              id={message.id}
              role={message.role}
              text={message.text}
              createdAt={message.createdAt}
              latest={index === messages.length - 1 && !liveRowsShown}
            />
          ))}
          {liveTranscript !== "" && <ChatMessage role="user" text={liveTranscript} createdAt="" />}
          {liveReply !== "" && <ChatMessage role="assistant" text={liveReply} createdAt="" />}
          {listeningBack && <p className="text-center text-xs text-text-secondary">Listening back...</p>}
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
          <ChatInput status={status} onSend={send} onEdit={forgetSendFailure} />
          <TalkButton status={status} onStart={startRecording} onStop={() => void chat.stopRecording()} />
        </div>
      </div>
    </ReportedMessagesProvider>
  );
}

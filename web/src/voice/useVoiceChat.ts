import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, useSyncExternalStore } from "react";
import { useChatHistory } from "./chatHistory";
import { VoiceEngine } from "./voiceEngine";

/** The conversation: its history, the current turn's state and the operations on it. */
export function useVoiceChat() {
  const queryClient = useQueryClient();
  const [engine] = useState(() => new VoiceEngine({ queryClient }));
  useEffect(() => {
    engine.start();
    return () => engine.dispose();
  }, [engine]);
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  const history = useChatHistory();
  return {
    ...state,
    ...history,
    startRecording: engine.startRecording,
    stopRecording: engine.stopRecording,
    sendText: engine.sendText,
  };
}

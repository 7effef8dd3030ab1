import { resetClientForTests } from "../api/client";
import { resetApiConfigForTests } from "../api/config";
import { resetSessionForTests } from "../api/session";
import { queryClient } from "../app/queryClient";
import { resetDeepLinksForTests } from "../app/deepLinks";
import { resetBridgeForTests } from "../host/bridge";
import { resetIpcForTests } from "../host/ipc";
import { resetWatchPauseForTests } from "../monitoring/watchPause";
import { resetWatchSentenceForTests } from "../monitoring/watchSentence";
import { resetAnswerStateForTests } from "../nudges/answerState";
import { resetNudgeSpeechForTests } from "../nudges/speechQueue";
import { resetChatBusyForTests } from "../voice/chatBusy";
import { resetMediaForTests } from "../voice/media";
import { resetSocketRefreshForTests } from "../voice/socketRefresh";

/** Puts every page-wide store back to its state at page load. */
export function resetPageStateForTests(): void {
  resetClientForTests();
  resetApiConfigForTests();
  resetSessionForTests();
  resetDeepLinksForTests();
  resetBridgeForTests();
  resetIpcForTests();
  resetWatchPauseForTests();
  resetWatchSentenceForTests();
  resetNudgeSpeechForTests();
  resetAnswerStateForTests();
  resetChatBusyForTests();
  resetMediaForTests();
  resetSocketRefreshForTests();
  queryClient.clear();
}

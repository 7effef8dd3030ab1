import type { ReactNode } from "react";
import { openExternal } from "../host/bridge";
import { privacyPolicyUrl } from "../host/addresses";

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="font-medium text-text-primary">{children}</h3>;
}

/** A list item whose lead-in stands out in the primary colour. */
function Item({ lead, children }: { lead: string; children: ReactNode }) {
  return (
    <li>
      <span className="text-text-primary">{lead}</span>
      {children}
    </li>
  );
}

/** What monitoring records, what for, who sees it and what it never records. */
export function PrivacyDetails() {
  return (
    <div className="space-y-3 text-sm text-text-secondary">
      <Heading>What gets recorded</Heading>
      <p>While monitoring is on, Corvane checks your active window every 30 seconds and records:</p>
      <ul className="list-disc space-y-1 pl-5">
        <Item lead="The title of the window you're using">
          {" — this often contains document names, file paths, page titles and email subjects"}
        </Item>
        <Item lead="The name of the program">
          {" (for example "}
          <code>chrome.exe</code>)
        </Item>
        <Item lead="Seconds since you last typed or moved the mouse">{" — the timing only, never what you typed"}</Item>
        <Item lead="Whether your screen is locked">, and the time of each reading</Item>
      </ul>
      <Heading>What it's used for</Heading>
      <p>
        To work out when you're focused, idle or drifting, so the assistant can time its nudges and refer to what you were actually working on.
      </p>
      <Heading>Who it's shared with</Heading>
      <p>Recordings are sent to the Corvane server and shared with these third-party services, which process them on our behalf:</p>
      <ul className="list-disc space-y-1 pl-5">
        <Item lead="OpenAI">{" — receives window titles and program names as context when generating nudges and assistant replies"}</Item>
        <Item lead="Deepgram">{" — receives microphone audio, when you use the voice feature, to turn speech into text"}</Item>
      </ul>
      <p>Recorded activity is deleted automatically after 7 days.</p>
      <Heading>What is never recorded</Heading>
      <p>
        Keystrokes, screenshots, clipboard contents, and the contents of any page or document. The microphone is used only while you hold the
        talk button, and for five seconds after a Side task nudge asks whether to move a task, so you can answer yes — never otherwise in the
        background.
      </p>
      <Heading>Keeping your computer awake</Heading>
      <p>
        On Windows and macOS, while monitoring is on, Corvane keeps your computer from going to sleep for up to 45 minutes after your last
        keystroke or mouse move, so a nudge can still be spoken if you have drifted. The screen still turns off on its usual schedule. On Windows
        a plugged-in PC may stay unlocked during that window; on battery, Windows ends it a few minutes after your sleep timeout. Switch it off
        under Profile → Activity monitoring.
      </p>
      <button type="button" className="text-accent hover:text-accent-hover" onClick={() => void openExternal(privacyPolicyUrl)}>
        Read the full privacy policy
      </button>
    </div>
  );
}

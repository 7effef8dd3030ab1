/** The watch radar mark; its sweep turns only while `sweeping`. */
export function Radar({ sweeping }: { sweeping: boolean }) {
  return <span aria-hidden="true" className="radar" data-sweeping={sweeping ? "true" : "false"} />;
}

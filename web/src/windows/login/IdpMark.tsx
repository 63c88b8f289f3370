// The identity provider's mark beside a company sign-in: a small drawing of
// the provider's logo on a white tile, or letters on a plain tile for the
// providers without one. Either way the mark carries the provider's name.
import type { ReactNode } from "react";
import { GoogleMark } from "../../features/account";
import { idpMark, type IdpLogo } from "./rules";

// Each drawing fills a 24 x 24 box, made of plain shapes.
const drawings: Record<Exclude<IdpLogo, "google">, ReactNode> = {
  // A pyramid seen from above: two lit faces and a shaded one.
  entra: (
    <>
      <path d="M12 2.5 3 17.5l9 4z" fill="#0a5fb4" />
      <path d="M12 2.5 21 17.5l-9 4z" fill="#3c9cf0" />
      <path d="M12 10.5 7.5 18l4.5 2 4.5-2z" fill="#1b7ed6" />
    </>
  ),
  // A thick ring.
  okta: <circle cx="12" cy="12" r="7.25" fill="none" stroke="#0b5cab" strokeWidth="4.5" />,
  // A hexagon holding two angle brackets.
  keycloak: (
    <>
      <path d="M7 3h10l5 9-5 9H7l-5-9z" fill="#4d4d4d" />
      <path
        d="M10 8l-3.2 4 3.2 4M14 8l3.2 4-3.2 4"
        fill="none"
        stroke="#33c3f0"
        strokeWidth="2.2"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </>
  ),
  // A wide rounded ring.
  oracle: <rect x="2.5" y="7" width="19" height="10" rx="5" fill="none" stroke="#c74634" strokeWidth="2.8" />,
};

const tile = "grid size-7 shrink-0 place-items-center rounded-sm";

export function IdpMark({ idp }: { idp: string }) {
  const m = idpMark(idp);
  if ("letters" in m) {
    return (
      <span
        role="img"
        aria-label={m.name}
        data-idp={idp}
        className={`${tile} bg-surface-3 font-head text-micro font-semibold text-ink`}
      >
        {m.letters}
      </span>
    );
  }
  return (
    <span role="img" aria-label={m.name} data-idp={idp} data-idp-logo={m.logo} className={`${tile} bg-white`}>
      {m.logo === "google" ? (
        <GoogleMark />
      ) : (
        <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden>
          {drawings[m.logo]}
        </svg>
      )}
    </span>
  );
}

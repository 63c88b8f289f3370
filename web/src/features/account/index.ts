// What other features may use of account: they import it from here only.
export { type Account } from "./useBackend";
export { useOrgBrand, brandVars, useApplyBrand } from "./useOrgBrand";
export { ownVoice } from "./voiceChoice";
export { CodeEntry, type CodeEntryCopy } from "./views/CodeEntry";
export { CodeForm } from "./views/CodeForm";
export { Btn, GoogleMark, Logo, Notice, Spinner } from "./views/ui";
export { mfaCopy, StepUpPrompt, STEP_UP_REQUIRED } from "./views/StepUp";
export { openTermsPage, type TermsAccount } from "./terms";
export { accountStore, type AccountSnapshot } from "./accountStore";
export { accountActionsOf, useBackend, useAccountActions, useAccountSelection } from "./useBackend";
export { roomsAddressMissing, webAddressMissing, webAddressMissingText } from "./webAddress";

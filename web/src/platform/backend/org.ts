// The organisation a user belongs to, as the entitlements reply tells it: its
// id, its brand (name, icon and colours) and its feature switches.

export interface OrgBrand {
  name: string;
  icon: string | null;
  accent: string | null;
  onAccent: string | null;
}

export interface OrgContext {
  orgId: string | null;
  brand: OrgBrand | null;
  features: OrgFeatures | null;
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

/** A reply's brand object as an `OrgBrand`; no name, no brand. */
export function toOrgBrand(v: unknown): OrgBrand | null {
  if (!v || typeof v !== "object") return null;
  const b = v as Record<string, unknown>;
  const name = typeof b.name === "string" ? b.name.trim().slice(0, 80) : "";
  if (!name) return null;
  const icon = typeof b.icon === "string" && b.icon.startsWith("https://") ? b.icon : null;
  const color = (c: unknown) => (typeof c === "string" && HEX6.test(c) ? c : null);
  return { name, icon, accent: color(b.accent), onAccent: color(b.onAccent) };
}

export function toOrgContext(reply: Record<string, unknown>): OrgContext {
  const raw = reply.orgId ?? reply.org_id;
  const id = typeof raw === "string" ? raw.trim().slice(0, 64) : "";
  const hasFeatures = !!reply.features && typeof reply.features === "object" && !Array.isArray(reply.features);
  return { orgId: id || null, brand: toOrgBrand(reply.brand), features: hasFeatures ? orgFeatures(reply) : null };
}

export function featureOn(v: unknown): boolean {
  if (v === true) return true;
  if (typeof v !== "object" || v === null) return false;
  const o = v as Record<string, unknown>;
  if (o.allowed === false || o.enabled === false || o.state === "off") return false;
  return o.allowed === true || o.enabled === true || o.state === "on";
}

export interface OrgFeatures {
  aiAvatar: boolean;
}

export const DEFAULT_ORG_FEATURES: Readonly<OrgFeatures> = Object.freeze({ aiAvatar: false });

export function orgFeatures(reply: unknown): OrgFeatures {
  const f = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>).features : undefined;
  if (typeof f !== "object" || f === null || Array.isArray(f)) return { ...DEFAULT_ORG_FEATURES };
  const o = f as Record<string, unknown>;
  return { aiAvatar: featureOn(o.camera_face) || featureOn(o.avatar_bank) };
}

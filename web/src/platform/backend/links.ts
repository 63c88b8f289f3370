// Addresses of the maker's sites as the back ends use them.
export { ROOMS_BASE, SITE_URL, WEB_URL, roomsBase, webAppBase } from "../sites";
import { eventsBase } from "../sites";

export { eventLink, eventsBase, newRoomId } from "../sites";

/** The events site when no other is configured. */
export const EVENTS_BASE_DEFAULT = eventsBase("");

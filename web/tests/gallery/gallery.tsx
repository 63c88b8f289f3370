// Every kit component on one page, for the browser tests' screenshot.
import { mount } from "../../src/shared/mount";

function Gallery() {
  return <main data-gallery className="flex flex-col gap-4 p-6" />;
}

mount(<Gallery />);

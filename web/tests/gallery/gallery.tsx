// Every kit component on one page, for the browser tests (screenshot, right to
// left, reduced motion). Built only by the test build.
import { useState } from "react";
import { Bell, Info, Mic, Search, Settings as Cog, TriangleAlert } from "lucide-react";
import { mount } from "../../src/ui/mount";
import { useSystemLocale } from "../../src/platform/i18n/useSystemLocale";
import {
  AlertBox,
  Avatar,
  Badge,
  BrandMark,
  Button,
  Card,
  ConfirmSheet,
  Dialog,
  EmptyState,
  IconButton,
  KeyCap,
  ProgressBar,
  QualityPill,
  RangeSlider,
  SegmentedField,
  SelectBox,
  SettingsGroup,
  SettingsRow,
  Spinner,
  StatusDot,
  Switch,
  TextInput,
} from "../../src/ui/kit";
import { FlagIcon } from "../../src/ui/flags";

function Gallery() {
  useSystemLocale();
  const [on, setOn] = useState(true);
  const [seg, setSeg] = useState("b");
  const [level, setLevel] = useState(40);
  const [dialog, setDialog] = useState(false);
  const [sheet, setSheet] = useState(false);
  return (
    <main data-gallery className="flex flex-col gap-6 p-6">
      <section className="flex flex-wrap items-center gap-2" data-part="buttons">
        <Button icon={<Mic />}>Primary</Button>
        <Button variant="secondary">Secondary</Button>
        <Button variant="ghost">Ghost</Button>
        <Button variant="danger">Danger</Button>
        <Button variant="outline" size="sm">
          Outline
        </Button>
        <Button size="lg" loading>
          Busy
        </Button>
        <Button disabled>Disabled</Button>
        <IconButton label="Settings">
          <Cog />
        </IconButton>
        <IconButton label="Bell" active round>
          <Bell />
        </IconButton>
        <Spinner />
        <BrandMark size={28} />
      </section>
      <section className="flex flex-wrap items-center gap-4" data-part="choices">
        <Switch checked={on} onChange={setOn} label="Switch on" />
        <Switch checked={false} label="Switch off" size="sm" />
        <SegmentedField
          label="Segments"
          value={seg}
          onChange={setSeg}
          options={[
            { value: "a", label: "One", description: "The first" },
            { value: "b", label: "Two", description: "The second" },
            { value: "c", label: "Three", disabled: true },
          ]}
        />
        <RangeSlider label="Level" value={level} onChange={setLevel} valueLabel={`${level}%`} className="w-60" />
      </section>
      <section className="grid max-w-xl gap-3" data-part="fields">
        <TextInput aria-label="Name" placeholder="Your name" />
        {/* The theme's error shake, as a refused field plays it. */}
        <div className="vt-ui-shake">
          <TextInput aria-label="E-mail" icon={<Search />} defaultValue="me@" invalid />
        </div>
        <TextInput prefix="https://" suffix=".app" defaultValue="velmora" />
        <SelectBox className="w-40 text-caption" defaultValue="2">
          <option value="1">First</option>
          <option value="2">Second</option>
        </SelectBox>
      </section>
      <SettingsGroup title="Group" note="A note under the group" density="comfortable">
        <SettingsRow label="Switch row" detail="With detail" icon={<Mic />} checked={on} onCheckedChange={setOn} />
        <SettingsRow label="Link row" value="Value" onClick={() => setDialog(true)} />
        <SettingsRow label="Destructive" destructive onClick={() => setSheet(true)} />
      </SettingsGroup>
      <section className="flex flex-wrap items-center gap-3" data-part="display">
        <Badge>Default</Badge>
        <Badge variant="success">Success</Badge>
        <Badge variant="warning">Warning</Badge>
        <Badge variant="info">Info</Badge>
        <KeyCap>Ctrl</KeyCap>
        <KeyCap size="sm">L</KeyCap>
        <StatusDot tone="ok">Ready</StatusDot>
        <StatusDot tone="busy">Busy</StatusDot>
        <QualityPill score={87} tone="high" title="Quality" />
        <Avatar name="Maria Silva" state="speaking" />
        <Avatar name="joão_pereira" size="lg" />
        <FlagIcon lang="pt-BR" size={20} />
        <FlagIcon lang="en-GB" size={20} />
        <FlagIcon country="sa" size={20} />
      </section>
      <div className="grid max-w-xl gap-3">
        <ProgressBar value={0.6} label="Progress" />
        <AlertBox variant="warning" icon={<TriangleAlert />}>
          A warning notice.
        </AlertBox>
        <Card className="p-4">
          <EmptyState
            icon={<Info />}
            title="Nothing here"
            description="Nothing has been added yet."
            action={<Button size="sm">Add</Button>}
          />
        </Card>
        <div className="flex items-center gap-2">
          <span className="vt-wave" data-part="vt-wave">
            <i />
            <i />
            <i />
            <i />
          </span>
        </div>
      </div>
      <Dialog open={dialog} onClose={() => setDialog(false)} title="Dialog" description="A description">
        Body text.
      </Dialog>
      <ConfirmSheet
        open={sheet}
        title="Delete?"
        confirmLabel="Delete"
        onCancel={() => setSheet(false)}
        onConfirm={() => new Promise((r) => setTimeout(r, 50)).then(() => setSheet(false))}
      />
    </main>
  );
}

mount(<Gallery />);

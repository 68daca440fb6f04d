import '../config.css';
import '../models/models.css';
import './channels.css';

import { useEffect } from 'react';

import { CHANNELS, findChannelProvider } from '../../catalogs';
import type { WizardStepSlotProps } from '../../common/wizardStep';
import { useObserved } from '../../common/observable';
import { entryOf } from '../../configForms/forms';
import { useConfigForms } from '../../configForms/formsStore';
import { ProviderList } from '../ProviderList';
import { wizardStepScreen } from '../wizardStepScreen';
import { ChannelCard } from './ChannelCard';
import type { ChannelsTarget } from './channelLogin';
import { createChannelsScreen } from './channelsScreen';

/** Whose inline login the wizard runs: its target, as "<type>:<host>:<SSH port>:<user name>". */
export function wizardInstanceScope(props: Pick<WizardStepSlotProps, 'installType' | 'remote'>): string {
  const remote = props.remote;
  const host = remote?.host?.trim() || 'local';
  const port = remote?.port !== undefined && remote.port > 0 ? String(remote.port) : '22';
  const user = remote?.username?.trim() || 'default';
  return `${props.installType}:${host}:${port}:${user}`;
}

function targetOf(props: WizardStepSlotProps): ChannelsTarget {
  return {
    installType: props.installType,
    remote: props.remote,
    recordId: undefined,
    instanceScope: wizardInstanceScope(props),
    targetOs: props.targetOs,
  };
}

// The step's screen belongs to the opening of the wizard: going to step 5
// and back keeps its save message; a new opening starts a new one.
const screenFor = wizardStepScreen(createChannelsScreen, targetOf);

/** Step 4 of the setup wizard: the channels with their badges beside the chosen channel's card. */
export function WizardChannelStep(props: WizardStepSlotProps) {
  const { screen } = screenFor(props);
  const state = useObserved(screen);
  const forms = useConfigForms(props.configForms).channel;
  const { setContinueBlocked } = props;

  // A login is followed while the step is shown; a save that runs keeps Continue disabled on return.
  useEffect(() => {
    setContinueBlocked(screen.snapshot().save.status === 'saving');
    return () => screen.leave();
  }, [screen, setContinueBlocked]);

  const channel = findChannelProvider(forms.providerId);
  const settings = entryOf(forms.settingsByProvider, channel.id) ?? {};

  return (
    <div className="wizard-step-slot channel-step" data-step={props.step}>
      <div className="channel-layout">
        <ProviderList
          heading="app.channel_type"
          rows={CHANNELS}
          selectedId={channel.id}
          statusByProvider={forms.statusByProvider}
          onSelect={(id) => screen.selectChannel(id)}
          kind="channel"
        />
        <div className="channel-main">
          <ChannelCard
            screen={screen}
            state={state}
            channel={channel}
            settings={settings}
            installType={props.installType}
            targetOs={props.targetOs}
            showApply
          />
        </div>
      </div>
    </div>
  );
}

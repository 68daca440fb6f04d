import '../config.css';
import './models.css';

import { useEffect } from 'react';

import { MODEL_PROVIDERS } from '../../catalogs';
import type { WizardStepSlotProps } from '../../common/wizardStep';
import { useObserved } from '../../common/observable';
import { useConfigForms } from '../../configForms/formsStore';
import { ProviderList } from '../ProviderList';
import { wizardStepScreen } from '../wizardStepScreen';
import { ModelsCard } from './ModelsCard';
import { createModelsScreen } from './modelsScreen';
import { type ModelsTarget, providerView } from './providerView';
import { ProviderForm } from './ProviderForm';

// The step's screen belongs to the opening of the wizard: going to step 4
// and back keeps its messages; a new opening starts a new one.
const screenFor = wizardStepScreen(createModelsScreen, (props): ModelsTarget => ({ installType: props.installType, remote: props.remote, recordId: undefined }));

/** Step 3 of the setup wizard: the providers with their badges beside the chosen provider's form and models. */
export function WizardModelsStep(props: WizardStepSlotProps) {
  const { screen, target } = screenFor(props);
  const store = props.configForms;
  const state = useObserved(screen);
  const forms = useConfigForms(store);
  const { setContinueBlocked } = props;

  // A sign-in waits for this step only; an apply that runs keeps Continue disabled on return.
  useEffect(() => {
    const current = screen.snapshot();
    setContinueBlocked(current.apply.status === 'saving' || current.signIn.status === 'running');
    return () => screen.stopSignIn();
  }, [screen, setContinueBlocked]);

  const models = forms.models;
  const view = providerView(models, target);

  return (
    <div className="wizard-step-slot models-step" data-step={props.step}>
      <div className="channel-layout models-channel-layout">
        <ProviderList
          heading="app.model_providers"
          rows={MODEL_PROVIDERS}
          selectedId={models.providerId}
          statusByProvider={models.statusByProvider}
          onSelect={(id) => screen.selectProvider(id)}
          kind="provider"
          variant="models"
        />
        <div className="channel-main models-channel-main">
          <div className="models-main">
            <ProviderForm screen={screen} state={state} store={store} view={view} remote={props.remote} showApply />
            <ModelsCard store={store} models={models} view={view} />
          </div>
        </div>
      </div>
    </div>
  );
}

import '../config.css';
import './models.css';

import { useEffect } from 'react';

import { MODEL_PROVIDERS } from '../../catalogs';
import { useTranslate } from '../../i18n';
import type { WizardStepSlotProps } from '../../wizard/steps/stepSlots';
import { useConfigForms } from '../formsStore';
import { STATUS_BADGE } from '../statusBadge';
import { wizardStepScreen } from '../wizardStepScreen';
import { ModelsCard } from './ModelsCard';
import { createModelsScreen, type ModelsTarget, providerView, useModelsScreenState } from './modelsScreen';
import { ProviderForm } from './ProviderForm';

// The step's screen belongs to the opening of the wizard: going to step 4
// and back keeps its messages; a new opening starts a new one.
const screenFor = wizardStepScreen(createModelsScreen, (props): ModelsTarget => ({ installType: props.installType, remote: props.remote, recordId: undefined }));

/** Step 3 of the setup wizard: the providers with their badges beside the chosen provider's form and models. */
export function WizardModelsStep(props: WizardStepSlotProps) {
  const t = useTranslate();
  const { screen, target } = screenFor(props);
  const store = props.configForms;
  const state = useModelsScreenState(screen);
  const forms = useConfigForms(store);

  // A sign-in waits for this step only; an apply that runs keeps Continue disabled on return.
  useEffect(() => {
    const current = screen.snapshot();
    props.setContinueBlocked(current.apply.status === 'saving' || current.signIn.status === 'running');
    return () => screen.stopSignIn();
  }, [screen]);

  const models = forms.models;
  const view = providerView(models, target);

  return (
    <div className="wizard-step-slot models-step" data-step={props.step}>
      <div className="channel-layout models-channel-layout">
        <aside className="channel-providers-panel models-providers-panel">
          <h4 className="config-panel-heading">{t('app.model_providers')}</h4>
          <div className="channel-provider-list" role="list">
            {MODEL_PROVIDERS.map((provider) => {
              const status = models.statusByProvider[provider.id] ?? 'pending';
              const selected = provider.id === models.providerId;
              return (
                <button
                  key={provider.id}
                  type="button"
                  role="listitem"
                  className={`channel-provider-btn models-provider-btn${selected ? ' selected' : ''}`}
                  aria-current={selected ? 'true' : undefined}
                  data-provider-id={provider.id}
                  onClick={() => screen.selectProvider(provider.id)}
                >
                  <span className={`config-status-badge ${status}`} aria-hidden="true">
                    {STATUS_BADGE[status]}
                  </span>
                  <span className="channel-provider-label">{t(provider.label)}</span>
                </button>
              );
            })}
          </div>
        </aside>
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

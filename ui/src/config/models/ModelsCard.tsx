import { useId } from 'react';

import { CUSTOM_PROVIDER_ID } from '../../catalogs';
import { useTranslate } from '../../i18n';
import type { ModelForms } from '../../configForms/forms';
import type { ConfigFormsStore } from '../../configForms/formsStore';
import type { ProviderView } from './providerView';

export interface ModelsCardProps {
  store: ConfigFormsStore;
  models: ModelForms;
  view: ProviderView;
}

/** The chosen provider's models to toggle, the custom provider's own model row, and the chosen ids outside the catalog. */
export function ModelsCard({ store, models, view }: ModelsCardProps) {
  const t = useTranslate();
  const ids = useId();
  const { provider, form } = view;
  const catalogIds = new Set(provider.models.map((model) => model.id));
  const extra = models.selectedModelIds.filter((id) => !catalogIds.has(id));

  return (
    <section className="models-card" aria-labelledby={`${ids}-title`}>
      <div className="models-card-head">
        <h4 id={`${ids}-title`}>{t('app.available_models')}</h4>
      </div>
      <div className="models-list-surface">
        <div className="models-list compact">
          {provider.models.map((model) => {
            const checked = models.selectedModelIds.includes(model.id);
            return (
              <button
                key={model.id}
                type="button"
                className="model-item compact"
                aria-pressed={checked}
                data-model-id={model.id}
                onClick={() => store.toggleModel(model.id)}
              >
                <span className={`model-check${checked ? ' checked' : ''}`} aria-hidden="true">
                  {checked ? '✓' : ''}
                </span>
                <span className="model-copy">{model.name}</span>
                {model.recommended === true && <span className="model-badge">{t('app.recommended')}</span>}
              </button>
            );
          })}
        </div>

        {provider.id === CUSTOM_PROVIDER_ID && (
          <div className="model-custom-row">
            <input
              type="text"
              value={form.customModelId}
              placeholder={t('app.custom_model_id')}
              aria-label={t('app.custom_model_id')}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => store.editModelForm(provider.id, { customModelId: event.target.value })}
            />
            <input
              type="text"
              value={form.customModelName}
              placeholder={t('app.custom_display_name')}
              aria-label={t('app.custom_display_name')}
              autoComplete="off"
              onChange={(event) => store.editModelForm(provider.id, { customModelName: event.target.value })}
            />
            <button
              type="button"
              className="config-action-btn secondary"
              disabled={form.customModelId.trim() === '' || form.customModelName.trim() === ''}
              onClick={() => store.addCustomModel()}
            >
              {t('app.add_model')}
            </button>
          </div>
        )}

        {extra.length > 0 && (
          <div className="model-custom-tags">
            {extra.map((id) => (
              <button key={id} type="button" className="model-custom-tag" data-model-id={id} onClick={() => store.toggleModel(id)}>
                {`${id} ×`}
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

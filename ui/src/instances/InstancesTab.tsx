import { useTranslate } from '../i18n';

/** The "All Tessiks" tab, home of the instance list and of the open instance's dashboard; its header stands alone until they exist. */
export function InstancesTab() {
  const t = useTranslate();
  return (
    <section className="hero">
      <div>
        <h1>{t('app.tessiks_manager')}</h1>
        <p>{t('app.easily_manage_your_tessiks')}</p>
      </div>
    </section>
  );
}

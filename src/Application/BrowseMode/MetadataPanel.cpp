/*
 * Runs the metadata side panel: a pop-up bar above a container that hosts one metadata view at a
 * time. MetadataPanelViewsSet keeps, for one kind of selection, index-aligned lists of views and
 * their providers plus the index of the chosen view. The panel keeps four such sets and makes each
 * only when first needed. When the selection changes kind, the panel picks that kind's set,
 * rebuilds the pop-up from the set's provider names, moves the chosen view into the container and
 * hands it its provider. It then refills that provider with the selected items and reloads the
 * view. Catalogue changes that arrive through the selection's notification reload only the rows
 * the provider reports as changed.
 */
#include "Application/BrowseMode/MetadataPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Application/BrowseMode/BrowsingSelection.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Metadata/MetadataBaseView.h"
#include "Metadata/MetadataDatabaseView.h"
#include "Metadata/MetadataFileView.h"
#include "Metadata/MetadataProfile.h"
#include "UI/Layout/ZovBoxLayout.h"
#include "UI/Views/ZovViewLayout.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Widths of the name column handed to each kind of metadata view; the EXIF and IPTC views get the
// wider one.
constexpr int DatabaseNameWidth = 80;
constexpr int FileNameWidth = 80;
constexpr int PictureMetadataNameWidth = 140;
// Point size of the pop-up's font, smaller than the application font.
constexpr double MiniFontPointSize = 9.0;

// Starting 1 by 1 geometry for the panel and the views; a view takes the container's size when it
// is attached.
QRect unitFrame() { return QRect(0, 0, 1, 1); }

// The database view: the item's own catalogue fields, edited in place, and the category tree.
QWidget* newDatabaseView() { return new MetadataDatabaseView(unitFrame(), DatabaseNameWidth); }

} // namespace

// ---- MetadataPanelViewsSet -------------------------------------------------------------------

MetadataPanelViewsSet::~MetadataPanelViewsSet()
{
    // Deleting the set deletes the views it still holds.
    clearAll();
}

void MetadataPanelViewsSet::addView(QWidget* view, Ref<MetadataProvider> provider)
{
    // Views and providers stay index-aligned: the provider pushed here belongs to the view pushed
    // here, and that shared index is the item data the pop-up carries.
    views_.emplace_back(view);
    providers_.push_back(std::move(provider));
    currentView_ = NotFound;
}

void MetadataPanelViewsSet::clearAll()
{
    // QPointer turns null once Qt has destroyed a view through its parent, so this never deletes a
    // widget twice; deleting a null pointer does nothing.
    for (const QPointer<QWidget>& view : views_)
        delete view.data();
    views_.clear();
    providers_.clear();
    currentView_ = NotFound;
}

QWidget* MetadataPanelViewsSet::currentView() const
{
    // NotFound lies far past any size, so the index left by addView or clearAll gives null here,
    // as does a negative index.
    if (currentView_ < 0 || static_cast<std::size_t>(currentView_) >= views_.size())
        return nullptr;
    return views_[static_cast<std::size_t>(currentView_)];
}

MetadataProvider* MetadataPanelViewsSet::currentProvider() const
{
    // Same bounds check as currentView, on the provider list.
    if (currentView_ < 0 || static_cast<std::size_t>(currentView_) >= providers_.size())
        return nullptr;
    return providers_[static_cast<std::size_t>(currentView_)].get();
}

MetadataPanelDataViewProtocol* MetadataPanelViewsSet::currentDataView() const
{
    return findDataSubviewOfView(currentView());
}

std::vector<QWidget*> MetadataPanelViewsSet::allViews() const
{
    std::vector<QWidget*> views;
    for (const QPointer<QWidget>& view : views_)
        views.push_back(view.data());
    return views;
}

MetadataPanelDataViewProtocol* MetadataPanelViewsSet::findDataSubviewOfView(QWidget* view)
{
    if (!view)
        return nullptr;
    if (auto* dataView = dynamic_cast<MetadataPanelDataViewProtocol*>(view))
        return dataView;
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (MetadataPanelDataViewProtocol* found = findDataSubviewOfView(child))
            return found;
    return nullptr;
}

// ---- MetadataPanel ---------------------------------------------------------------------------

MetadataPanel::MetadataPanel()
{
    // The bar holds the pop-up; the container hosts the chosen view through a zero-margin vertical
    // layout, so the view fills it.
    setGeometry(unitFrame());

    auto* bar = new QWidget(this);
    bar->setGeometry(0, 0, 100, 20);
    auto* selector = new QComboBox(bar);
    metadataListSelector_ = selector;
    selector->setGeometry(0, 0, 100, 22);
    QFont font = QApplication::font();
    font.setPointSizeF(MiniFontPointSize);
    selector->setFont(font);
    // NoFocus keeps a click on the pop-up from taking keyboard focus away from other views.
    selector->setFocusPolicy(Qt::NoFocus);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(selector);
    // Each pop-up item carries the set's view index as its data (filled in
    // checkSelectionTypeAndSetViewsSetIfNeeded), so an activated row maps back to its view even
    // after the items are rebuilt; the QPointer check covers a pop-up that is already gone.
    QObject::connect(selector, &QComboBox::activated, this, [this](int item) {
        if (metadataListSelector_)
            metadataViewSelected(metadataListSelector_->itemData(item).toInt());
    });

    auto* container = new QWidget(this);
    metadataViewContainer_ = container;
    container->setGeometry(0, 0, 10, 10);
    auto* hosting = new QVBoxLayout(container);
    hosting->setContentsMargins(0, 0, 0, 0);
    hosting->setSpacing(0);

    auto layout = ZovBoxLayout::createVertical();
    // The bar's vertical policy is fixed at 20 while the container's expands, so the container
    // gets the height left under the bar.
    layout->addItem(ZovViewLayoutItem::createLayoutItemForView(bar, MakePreferredSizePolicy(200, 0, -1), MakeFixedSizePolicy(20)));
    layout->addItem(ZovViewLayoutItem::createLayoutItemForView(container, MakePreferredSizePolicy(200, 0, -1),
                                                               MakeExpandingSizePolicy(0, -1)));
    ZovViewLayout::attachLayout(std::move(layout), this);
}

MetadataPanel::~MetadataPanel()
{
    // Teardown order: stop selection and catalogue observation first, so no notification reaches a
    // half-destroyed panel. Then detach the shown view from its provider. Last, delete the sets,
    // and with them their views.
    observeSelection(false);
    if (MediaDatabase* database = MediaDatabase::defaultMediaDatabase())
        database->removeItemUpdateObserver(this, nullptr);
    if (MetadataPanelViewsSet* set = currentViewsSet())
        if (MetadataPanelDataViewProtocol* dataView = set->currentDataView())
            dataView->setDataProvider(nullptr);
    for (auto& set : viewSets_)
        set.reset();
}

void MetadataPanel::observeSelection(bool observe)
{
    if (!selection_)
        return;
    if (observe) {
        selection_->addFolderUpdateObserver(this);
        selection_->addNotificationObserver(this);
    } else {
        selection_->removeObserverForAllItems(this);
        selection_->removeNotificationObserver(this);
    }
}

MetadataPanelViewsSet* MetadataPanel::currentViewsSet() const
{
    // currentViewSetType_ starts at SelectionUnset (4), outside the four slots, so this stays null
    // until a selection has been sorted into a kind.
    if (currentViewSetType_ < 0 || currentViewSetType_ >= static_cast<int>(viewSets_.size()))
        return nullptr;
    return viewSets_[static_cast<std::size_t>(currentViewSetType_)].get();
}

int MetadataPanel::viewsSetTypeForSelection(IBrowsingGetSelection* selection) const
{
    // Example: indexes {7} on a decodable file give SelectionOnePicture, and {7} on a folder gives
    // SelectionOneOther. {3, 7} gives SelectionSeveral whatever the items are. A null selection,
    // no index, or no item at the index gives SelectionNone.
    if (!selection)
        return SelectionNone;
    const IndexSet& indexes = selection->selectedObjectsIndexes();
    const std::uint64_t count = indexes.count();
    if (count == 0)
        return SelectionNone;
    if (count > 1)
        return SelectionSeveral;
    Ref<FileSystemItemMO> item = selection->foldersObjectAtIndex(static_cast<unsigned>(indexes.firstIndex()));
    if (!item)
        return SelectionNone;
    if (item->isFolder())
        return SelectionOneOther;
    return item->isDecodable() ? SelectionOnePicture : SelectionOneOther;
}

MetadataPanelViewsSet& MetadataPanel::viewsSetForType(int type)
{
    // at() throws std::out_of_range for a type outside the four slots, SelectionUnset included. A
    // set made earlier is returned as it is and keeps the view last chosen in it.
    auto& slot = viewSets_.at(static_cast<std::size_t>(type));
    if (slot)
        return *slot;
    slot = std::make_unique<MetadataPanelViewsSet>();
    MetadataPanelViewsSet& set = *slot;
    // Names are translated once, when the set is made. Each set that has a database view puts it
    // first.
    auto add = [&](const std::string& name, QWidget* view, Ref<MetadataProfile> profile) {
        set.addView(view, MetadataProvider::providerWithName(name, std::move(profile)));
    };
    auto fileView = [] { return new MetadataFileView(unitFrame(), FileNameWidth); };
    const std::string database = ZOV_TRANSLATE("Database", "viewsSetForType:");
    const std::string file = ZOV_TRANSLATE("File", "viewsSetForType:");
    switch (type) {
    case SelectionOnePicture:
        add(database, newDatabaseView(), MetadataProfile::databaseProfile());
        add(file, fileView(), MetadataProfile::fileProfile());
        add(ZOV_TRANSLATE("EXIF", "viewsSetForType:"), new MetadataBaseView(unitFrame(), PictureMetadataNameWidth),
            MetadataProfile::exifProfile());
        add(ZOV_TRANSLATE("IPTC", "viewsSetForType:"), new MetadataBaseView(unitFrame(), PictureMetadataNameWidth),
            MetadataProfile::iptcProfile());
        break;
    case SelectionOneOther:
    case SelectionSeveral:
        add(database, newDatabaseView(), MetadataProfile::databaseProfile());
        add(file, fileView(), MetadataProfile::fileProfile());
        break;
    default:
        // Reached only by SelectionNone, the one slot left in range: a single file view.
        add(ZOV_TRANSLATE("No Selection", "viewsSetForType:"), fileView(), MetadataProfile::fileProfile());
        break;
    }
    // addView left the index at NotFound, so the first view is chosen here. A set made earlier
    // returned above and keeps its own index.
    set.setCurrentViewIndex(0);
    return set;
}

void MetadataPanel::checkSelectionTypeAndSetViewsSetIfNeeded()
{
    const int type = viewsSetTypeForSelection(selection_);
    // A new selection of the same kind keeps the set, the pop-up and the shown view as they are;
    // selectionChanged still refills the provider afterwards.
    if (type == currentViewSetType_)
        return;
    currentViewSetType_ = type;
    MetadataPanelViewsSet& set = viewsSetForType(type);
    if (QComboBox* selector = metadataListSelector_) {
        // Items are removed from the end, so the indexes still to be removed stay valid.
        for (int item = selector->count() - 1; item >= 0; --item)
            selector->removeItem(item);
        const auto& providers = set.allProviders();
        for (std::size_t i = 0; i < providers.size(); ++i)
            selector->addItem(QString::fromStdString(providers[i]->ufName()), static_cast<int>(i));
        // The pop-up shows the view last chosen in the set, which is not always the first.
        selector->setCurrentIndex(set.currentViewIndex());
    }
    attachNewDataView(set.currentView());
}

void MetadataPanel::attachNewDataView(QWidget* view)
{
    QWidget* container = metadataViewContainer_;
    if (!container)
        return;
    // Each hosted widget is detached before the new view comes in: its data view drops its
    // provider, it leaves the layout, it is hidden and it loses the container as parent. This way,
    // deleting the container never deletes a view the set still owns.
    for (QWidget* hosted : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (MetadataPanelDataViewProtocol* dataView = MetadataPanelViewsSet::findDataSubviewOfView(hosted))
            dataView->setDataProvider(nullptr);
        container->layout()->removeWidget(hosted);
        hosted->hide();
        hosted->setParent(nullptr);
    }
    if (!view)
        return;
    view->setParent(container);
    // The geometry is set before the layout adds the view, so the view starts at the container's
    // size.
    view->setGeometry(QRect(QPoint(0, 0), container->size()));
    container->layout()->addWidget(view);
    view->show();
    MetadataPanelViewsSet* set = currentViewsSet();
    // The provider comes from the set's current index, so that index must be set before this call,
    // as both callers do.
    if (MetadataPanelDataViewProtocol* dataView = MetadataPanelViewsSet::findDataSubviewOfView(view))
        dataView->setDataProvider(Ref<MetadataProvider>(set ? set->currentProvider() : nullptr));
}

std::vector<Ref<FileSystemItemMO>> MetadataPanel::currentItems() const
{
    // Items follow the order of the selected indexes. Indexes with no item are skipped, so the
    // list can be shorter than the selection.
    std::vector<Ref<FileSystemItemMO>> items;
    if (!selection_)
        return items;
    for (std::uint64_t index : selection_->selectedObjectsIndexes().indexes())
        if (Ref<FileSystemItemMO> item = selection_->foldersObjectAtIndex(static_cast<unsigned>(index)))
            items.push_back(std::move(item));
    return items;
}

void MetadataPanel::fillProviderWithItems(const std::vector<Ref<FileSystemItemMO>>& items, bool clearAll)
{
    MetadataPanelViewsSet* set = currentViewsSet();
    MetadataProvider* provider = set ? set->currentProvider() : nullptr;
    if (!provider)
        return;
    // A new selection clears the provider first; switching views passes false and only updates it
    // with the same items.
    if (clearAll)
        provider->clearAll();
    provider->updateWithItems(items);
}

void MetadataPanel::reloadAndExpandCurrentView()
{
    MetadataPanelViewsSet* set = currentViewsSet();
    if (MetadataPanelDataViewProtocol* dataView = set ? set->currentDataView() : nullptr) {
        dataView->reloadData();
        dataView->expand();
    }
}

void MetadataPanel::metadataViewSelected(int index)
{
    MetadataPanelViewsSet* set = currentViewsSet();
    // Choosing the view already shown, or an index with no provider, does nothing.
    if (!set || index == set->currentViewIndex() || index < 0 || static_cast<std::size_t>(index) >= set->allProviders().size())
        return;
    set->setCurrentViewIndex(index);
    // Keeps the pop-up in step when the index comes from a caller rather than from the pop-up
    // itself.
    if (metadataListSelector_)
        metadataListSelector_->setCurrentIndex(index);
    // The provider is filled before its view is attached and reloaded, so the view reads the
    // current items on its first load.
    fillProviderWithItems(currentItems(), false);
    attachNewDataView(set->currentView());
    reloadAndExpandCurrentView();
}

void MetadataPanel::setSelection(IBrowsingGetSelection* selection)
{
    // The old selection stops being observed before the new one is stored. A null selection only
    // stops observation, because observeSelection returns at once when there is no selection.
    if (selection == selection_)
        return;
    observeSelection(false);
    selection_ = selection;
    if (selection) // letting go of the selection changes nothing shown
        checkSelectionTypeAndSetViewsSetIfNeeded();
    observeSelection(true);
}

void MetadataPanel::selectionChanged()
{
    if (!selection_)
        return;
    // The panel's item observations on the selection are dropped and its folder-update observation
    // is registered again before the views are rebuilt for the new items.
    selection_->removeObserverForAllItems(this);
    selection_->addFolderUpdateObserver(this);
    checkSelectionTypeAndSetViewsSetIfNeeded();
    fillProviderWithItems(currentItems(), true);
    reloadAndExpandCurrentView();
}

void MetadataPanel::handleBrowsingSelectionNotifications(const Notification& notification)
{
    if (!selection_)
        return;
    const Value& info = notification.userInfo;
    // Only a change of kind Selection is checked. When the info carries no old index set, old
    // stays empty, so any non-empty selection refreshes. Example: old {4} and now {4} leaves the
    // views alone; old {4} and now {4, 5} refreshes and moves to the several-objects set.
    if (hasAny(selectionChangesIn(info), SelectionChange::Selection)) {
        IndexSet old;
        if (info.contains(BrowsingSelectionObjectsSelectionChanged)) {
            const Value& entry = info[BrowsingSelectionObjectsSelectionChanged];
            if (entry.contains(kOldSelectedObjectsIndexes))
                if (Ref<IndexSetObject> set = entry[kOldSelectedObjectsIndexes].toObject<IndexSetObject>())
                    old = set->indexSet();
        }
        if (old != selection_->selectedObjectsIndexes())
            selectionChanged();
    }
    // Item changes are handled whether or not the selection moved.
    if (info.contains(FSItemChangeNotification))
        handleChangedItems(info[FSItemChangeNotification]);
}

void MetadataPanel::handleChangedItems(const Value& changes)
{
    // Rows can be reloaded only when both a shown data view and its provider exist.
    if (!changes.isDictionary())
        return;
    MetadataPanelViewsSet* set = currentViewsSet();
    MetadataPanelDataViewProtocol* dataView = set ? set->currentDataView() : nullptr;
    MetadataProvider* provider = set ? set->currentProvider() : nullptr;
    if (!dataView || !provider)
        return;
    for (const auto& [key, entry] : changes.asDictionary()) {
        Ref<FileSystemItemMO> item = entry.contains(kItemValue) ? entry[kItemValue].toObject<FileSystemItemMO>() : nullptr;
        if (!item)
            break;
        // Shown items are children of the selected folders: a look at the parent says whether
        // the item can be one of them, where a search of each folder's children would not scale.
        Ref<FileSystemItemMO> parent = item->parent();
        if (!parent || !selection_->isFolderSelected(parent.get()))
            continue;
        // The provider returns the values the change touched, and each is reloaded on its own
        // instead of the whole view.
        for (const Ref<MetadataValue>& value : provider->updateChangedItems({item}))
            dataView->reloadItem(value.get());
    }
}

} // namespace vistel

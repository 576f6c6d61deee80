/*
 * Routes the delegate's stop and start calls to the model, locking a weak pointer on each call so
 * the model stays alive while the call runs.
 */
#include "app/model/shell/host_service_handlers.hpp"

#include "app/model/host_app_model.hpp"

namespace quorvel {

void installHostServiceHandlers(HostApplicationDelegate& delegate,
                                const std::shared_ptr<HostAppModel>& model) {
    std::weak_ptr<HostAppModel> weak = model;
    delegate.stopHandler = [weak](HostApplicationDelegate::Completion done) {
        if (auto model = weak.lock()) {
            model->stop(std::move(done));
        } else if (done) {
            // With the model gone, the waiting caller still gets its completion.
            done();
        }
    };
    delegate.startHandler = [weak] {
        if (auto model = weak.lock()) model->start();
    };
}

}  // namespace quorvel
